#pragma once

#include "net/exception.h"

// Every failure of the Keycloak token handling.
class KCException : public Exception
{
public:
    using Exception::Exception;
};
