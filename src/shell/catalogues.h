#pragma once

#include <QObject>
#include <QString>

#include <memory>

class Config;
class QTranslator;

// The language on screen: the process's default locale and the two catalogues (Qt's own and the
// program's) that go with the configured language. It follows the configuration, so a language
// from the portal is in place before the window reloads its views on the same change: it has to
// be made before the window, since Qt calls the slots of a signal in the order of connection.
//
// Main thread only. Texts made in the worker threads are translated there when they are made,
// through QCoreApplication::translate, which reads the installed catalogues under Qt's own lock;
// so the next notification after a switch is in the new language. Qt's default locale is not
// guarded: the worker threads read it only to name the language of a request, which the
// configuration worker has finished when its answer switches the language.
class Catalogues : public QObject
{
    Q_OBJECT

public:
    explicit Catalogues(Config *config, QObject *parent = nullptr);
    ~Catalogues() override;

    // "de" or "en": the language in use, empty before the first apply().
    QString language() const { return current; }

public slots:
    // Makes the configured language the process's, unless it already is.
    void apply();

private:
    Config *config;
    QString current;
    std::unique_ptr<QTranslator> qtCatalogue;
    std::unique_ptr<QTranslator> catalogue;
};
