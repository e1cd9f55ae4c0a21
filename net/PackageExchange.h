#pragma once

namespace vantrel {

class DataBuffer;
class LogBase;

// How the integrated login (VantrelSSPI) carries its packages over a protocol: a connection
// that supports the login derives from this and sends each package in its protocol's form.
// The base versions fail.
class PackageExchange {
public:
    PackageExchange() = default;
    virtual ~PackageExchange();

    // Sends `toSend`, waits for the server's continuation and puts the server's next package,
    // decoded to raw bytes, into `received`. False when the send fails or the server does not
    // continue.
    virtual bool exchangePackage(DataBuffer &received, const DataBuffer &toSend, LogBase &log);
    // Sends the last package and returns whether the server accepted the login.
    virtual bool sendFinal(const DataBuffer &toSend, LogBase &log);
};

} // namespace vantrel
