/*
 * Holds one audience record, fixed at construction, and orders such records by display order first
 * and by name where display orders are equal.
 */
#include "schedule/eventaudience.h"

EventAudience::EventAudience(qlonglong id, int displayOrder, const QString &name, QObject *parent)
    : QObject(parent), _id(id), _displayOrder(displayOrder), _name(name)
{}

bool EventAudience::lessThan(const EventAudience *a, const EventAudience *b)
{
    if (a->_displayOrder != b->_displayOrder)
        return a->_displayOrder < b->_displayOrder;
    return a->_name < b->_name;
}

#include "moc_eventaudience.cpp"
