#pragma once

#include <QString>

class QQuickItem;

// Whether a text is on screen below item: some visible, not fully transparent item under a
// visible chain of parents has it as its "text" property.
bool showsText(QQuickItem *item, const QString &text);
