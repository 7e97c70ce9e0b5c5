#pragma once

#include <QString>

#include <functional>

class QQuickItem;

// Whether a text is on screen below item: some visible, not fully transparent item under a
// visible chain of parents has it as its "text" property.
bool showsText(QQuickItem *item, const QString &text);

// Depth-first through the item tree below from, hidden items and popups (drawer, keyboard)
// included: the first item that match accepts.
QQuickItem *findItem(QQuickItem *from, const std::function<bool(QQuickItem *)> &match);

// Whether item takes room on screen: it and all its parents visible and not fully transparent.
bool onScreen(QQuickItem *item);
