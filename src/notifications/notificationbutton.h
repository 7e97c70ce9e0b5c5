#pragma once

#include <QObject>
#include <QString>

// One labelled button in the button row of a notification.
//
// Thread safety: the setters may be called from any thread. A call from a thread other than the
// one the button lives in is re-invoked by name as a queued call in the button's own thread, so
// the change and its signal happen there, in the order the calls were made. The getters are for
// the button's own thread only.
class NotificationButton : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString icon READ icon WRITE setIcon NOTIFY iconChanged)
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(bool highlighted READ highlighted WRITE setHighlighted NOTIFY highlightedChanged)
    Q_PROPERTY(bool flashing READ flashing WRITE setFlashing NOTIFY flashingChanged)
    Q_PROPERTY(bool enabled READ enabled WRITE setEnabled NOTIFY enabledChanged)

public:
    explicit NotificationButton(QObject *parent = nullptr);
    NotificationButton(QString icon, QString text, bool highlighted, QObject *parent = nullptr);

    QString icon() const { return _icon; }
    QString text() const { return _text; }
    bool highlighted() const { return _highlighted; }
    bool flashing() const { return _flashing; }
    bool enabled() const { return _enabled; }

public slots:
    void setIcon(const QString &icon);
    void setText(const QString &text);
    void setHighlighted(bool highlighted);
    void setFlashing(bool flashing);
    void setEnabled(bool enabled);

signals:
    void iconChanged();
    void textChanged();
    void highlightedChanged();
    void flashingChanged();
    void enabledChanged();

private:
    bool forwardedToOwnThread(const char *slot, QGenericArgument argument);

    QString _icon;
    QString _text;
    bool _highlighted = false;
    bool _flashing = false;
    bool _enabled = true;
};
