#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

// Base of every exception of the system. The message is kept as UTF-8 so that what() can
// hand out a pointer that stays valid as long as the exception lives.
class Exception : public std::exception
{
public:
    explicit Exception(const QString &message);
    ~Exception() override;
    const char *what() const noexcept override;
    virtual QString message() const;

private:
    QByteArray _message;
};
