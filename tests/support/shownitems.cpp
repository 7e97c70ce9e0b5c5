/*
 * Searches an item tree depth first for an exact text and skips the whole subtree of an item that
 * is hidden or transparent.
 */
#include "shownitems.h"

#include <QQuickItem>

#include <algorithm>

bool showsText(QQuickItem *item, const QString &text)
{
    if (!item || !item->isVisible() || item->opacity() == 0)
        return false;
    if (item->property("text").toString() == text)
        return true;
    const QList<QQuickItem *> children = item->childItems();
    return std::any_of(children.begin(), children.end(),
                       [&text](QQuickItem *child) { return showsText(child, text); });
}
