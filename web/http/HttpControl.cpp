/*
 * Gives a new settings object its default header texts; the agent string is assembled from a fixed
 * prefix, the configured address and a closing parenthesis.
 */
#include "web/http/HttpControl.h"
#include "web/http/BuildSettings.h"

namespace vantrel {

HttpControl::HttpControl() {
    userAgent.append("Vantrel/1.0.0 (+");
    userAgent.append(kAgentInfoUrl);
    userAgent.append(")");
    accept.setString("*/*");
    connection.setString("Keep-Alive");
    acceptCharset.setString("ISO-8859-1,utf-8;q=0.7,*;q=0.7");
    acceptLanguage.setString("en-us,en;q=0.5");
}

HttpControl::~HttpControl() = default;

} // namespace vantrel
