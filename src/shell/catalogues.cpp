#include "shell/catalogues.h"

#include "base/config.h"
#include "shell/startup.h"

#include <QTranslator>

Catalogues::Catalogues(Config *config, QObject *parent) : QObject(parent), config(config)
{
    connect(config, &Config::configChanged, this, &Catalogues::apply);
    connect(config, &Config::languageChanged, this, &Catalogues::apply);
}

Catalogues::~Catalogues() = default;

// The old catalogues go before the new ones come, so that no text is looked up in both. Installing
// a catalogue sends the window a language change, on which its engine translates the views anew.
void Catalogues::apply()
{
    const QString language = config->language();
    if (language == current)
        return;
    current = language;
    qtCatalogue.reset();
    catalogue.reset();
    Startup::setDefaultLocale();
    qtCatalogue = std::make_unique<QTranslator>();
    Startup::loadQtCatalogue(*qtCatalogue);
    catalogue = std::make_unique<QTranslator>();
    Startup::loadCatalogue(*catalogue);
}
