#pragma once

#include <QAbstractListModel>
#include <QList>

class Notification;

// The notifications on screen, newest first, as a one-column list model whose single role
// "data" carries the notification pointer. The model does not own the notifications.
// Thread safety: none; it is used in the user-interface thread only.
class NotificationsModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(int length READ length NOTIFY lengthChanged)

public:
    explicit NotificationsModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int length() const { return _notifications.size(); }

    void add(Notification *notification);
    bool remove(Notification *notification);

signals:
    void lengthChanged();

private:
    QList<Notification *> _notifications;
};
