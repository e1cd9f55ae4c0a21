#pragma once
#include "foundation/log/Logger.h"

#include <cstdint>

namespace vantrel {

class LogBase;
class StringBuffer;
class XString;

// Base of the native facades behind the public classes. It owns the facade's log and serves
// the last-error text, XML and HTML and the saving of the log that every public class offers.
// Public objects delete their facade through the virtual destructor.
//
// A facade method clears the log, opens a context named after the public method (FacadeContext
// below does both and leaves the context on every path), does the work with getLog() as the log
// of every engine call, and returns a success flag; the reasons for a failure stay in the log.
class ClsBase {
public:
    static constexpr uint8_t kCheckByte = 0x5B;

    ClsBase();
    ClsBase(const ClsBase &) = delete;
    ClsBase &operator=(const ClsBase &) = delete;
    virtual ~ClsBase();

    // The facade's log, handed to engine calls as their LogBase.
    Logger &getLog();

    // The text, XML and HTML forms of the log as UTF-8 in `out`. With `crlf` set every CR is
    // removed and every LF becomes CR LF.
    void GetTextLogX(XString &out, bool crlf);
    void GetXmlLogX(XString &out, bool crlf);
    void GetHtmlLogX(XString &out, bool crlf);

    // The forms as they are rendered; each clears `out` first.
    void getTextLog(StringBuffer &out);
    void getXmlLog(StringBuffer &out);
    void getHtmlLog(StringBuffer &out);

    // Writes the XML form of the log to the file. The path is trimmed; a null or blank path
    // gives false and writes nothing.
    bool SaveXmlLogX(XString &path);
    bool SaveXmlLog(const char *path);

protected:
    // Aborts when this object is not a live facade.
    void checkObject() const;

private:
    uint8_t m_magic = kCheckByte;
    Logger m_log;
};

// The frame of a facade method: clears the log, opens the context `name` and leaves it when the
// method returns on any path.
class FacadeContext {
public:
    FacadeContext(ClsBase &facade, const char *name);
    ~FacadeContext();
    FacadeContext(const FacadeContext &) = delete;
    FacadeContext &operator=(const FacadeContext &) = delete;

private:
    LogBase &m_log;
};

} // namespace vantrel
