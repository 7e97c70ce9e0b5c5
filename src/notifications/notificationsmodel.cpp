/*
 * Keeps a list of notification pointers in step with the attached views: each change is bracketed
 * by the model's begin and end calls and followed by lengthChanged().
 */
#include "notifications/notificationsmodel.h"

#include "notifications/notification.h"

NotificationsModel::NotificationsModel(QObject *parent) : QAbstractListModel(parent) {}

int NotificationsModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat, so a valid parent, which would be one of its rows, has no children.
    return parent.isValid() ? 0 : _notifications.size();
}

QVariant NotificationsModel::data(const QModelIndex &index, int role) const
{
    if (role != Qt::UserRole || index.parent().isValid() || index.row() < 0 ||
        index.row() >= _notifications.size())
        return QVariant();
    return QVariant::fromValue(_notifications.at(index.row()));
}

QHash<int, QByteArray> NotificationsModel::roleNames() const
{
    static const QHash<int, QByteArray> names{{Qt::UserRole, "data"}};
    return names;
}

void NotificationsModel::add(Notification *notification)
{
    // Announces row 0 because prepend() puts the entry there: adding C to A, B gives C, A, B.
    beginInsertRows(QModelIndex(), 0, 0);
    _notifications.prepend(notification);
    endInsertRows();
    emit lengthChanged();
}

bool NotificationsModel::remove(Notification *notification)
{
    const int row = _notifications.indexOf(notification);
    // A pointer that is not in the list gives -1, and nothing is announced.
    if (row < 0)
        return false;
    beginRemoveRows(QModelIndex(), row, row);
    _notifications.removeAt(row);
    endRemoveRows();
    emit lengthChanged();
    return true;
}
