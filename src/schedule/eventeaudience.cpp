/*
 * Stores the id and the flag; the audience pointer starts null.
 */
#include "schedule/eventeaudience.h"

EventEAudience::EventEAudience(qlonglong id, bool mandatory, QObject *parent)
    : QObject(parent), _id(id), _mandatory(mandatory)
{}

#include "moc_eventeaudience.cpp"
