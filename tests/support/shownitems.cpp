/*
 * Walks the visual tree of Qt Quick items, parents upwards and childItems() downwards, to tell
 * what a user could see or to find an item. Opacity is checked at each level because an item's own
 * value does not include its parents'.
 */
#include "shownitems.h"

#include <QQuickItem>

#include <algorithm>

bool showsText(QQuickItem *item, const QString &text)
{
    if (!item || !item->isVisible() || item->opacity() == 0)
        return false;
    // The whole text must match. An item without the property yields an empty string, so an empty
    // text matches the first visible item of that kind.
    if (item->property("text").toString() == text)
        return true;
    const QList<QQuickItem *> children = item->childItems();
    return std::any_of(children.begin(), children.end(),
                       [&text](QQuickItem *child) { return showsText(child, text); });
}

QQuickItem *findItem(QQuickItem *from, const std::function<bool(QQuickItem *)> &match)
{
    if (!from)
        return nullptr;
    if (match(from))
        return from;
    const QList<QQuickItem *> children = from->childItems();
    for (QQuickItem *child : children) {
        if (QQuickItem *found = findItem(child, match))
            return found;
    }
    return nullptr;
}

bool onScreen(QQuickItem *item)
{
    for (QQuickItem *i = item; i; i = i->parentItem()) {
        if (!i->isVisible() || i->opacity() == 0)
            return false;
    }
    // A null item skips the loop and is turned down here. Position is not considered, only size.
    return item && item->width() > 0 && item->height() > 0;
}
