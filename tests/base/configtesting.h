#pragma once

#include "base/config.h"
#include "base/settingstable.h"

#include <QHash>
#include <QJsonValue>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <functional>

// What the settings tests share: every getter by the key it reads, the settings file of the
// test's own home, and what the settings table says an empty store reads as.
namespace ConfigTesting {

using Getter = std::function<QVariant(const Config &)>;

// Every plain and derived getter, by the name of its settings key.
const QHash<QString, Getter> &getters();
// The getter's value, or an invalid QVariant for a key without a getter.
QVariant get(const Config &config, const QString &key);

// The organisation and application names that place the settings file.
void setIdentity();
// Empties the settings file.
void clearStore();
// Writes entries into the settings file past Config, as an operator's editor would.
void seed(const QVariantMap &entries);
QString settingsPath();

// What the getter of the row returns on an empty store, as get() gives it.
QVariant emptyStoreValue(const SettingsTable::Setting &setting);
// A value of the row's type that differs from its default and that the portal may send.
QJsonValue otherValue(const SettingsTable::Setting &setting);

} // namespace ConfigTesting
