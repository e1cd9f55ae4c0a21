// FTP data connections (RFC 959 sections 3.2 and 3.3: PASV and PORT) and the LIST, RETR, STOR
// and APPE exchanges over them.
#include "web/ftp/Ftp2.h"

#include "foundation/containers/DataBuffer.h"
#include "foundation/core/ProgressMonitor.h"
#include "foundation/files/FileDataSource.h"
#include "foundation/files/FileSys.h"
#include "foundation/log/LogBase.h"
#include "foundation/log/LogNull.h"
#include "foundation/streams/MemoryDataSource.h"
#include "foundation/streams/OutputDataBuffer.h"
#include "foundation/streams/OutputFile.h"
#include "platform/files/File.h"
#include "platform/time/SysTime.h"
#include "web/ftp/FtpListing.h"
#include "web/ftp/FtpReply.h"

#include <string>

namespace vantrel {

namespace {

// How long a LIST waits for the server's data connection before it looks for a reply.
constexpr uint32_t kListAcceptFirstMs = 2000;

// A size that fits 32 bits is logged under one name, a larger one as two halves: 5368709120 gives
// low 1073741824 and high 1.
void logSize64(LogBase &log, const char *name, const char *lowName, const char *highName,
               uint64_t size) {
    if (size <= UINT32_MAX) {
        log.logData(name, std::to_string(size).c_str());
        return;
    }
    log.logData(lowName, std::to_string(size & 0xFFFFFFFFu).c_str());
    log.logData(highName, std::to_string(size >> 32).c_str());
}

// Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 is 32 ms.
uint32_t elapsedSince(uint32_t start) {
    return platform::getTickCount() - start;
}

} // namespace

// Ends both kinds of data connection, so callers need not know which mode is in use. The accepted
// socket is deleted and its pointer set to null, which makes a second call harmless, but any other
// pointer to that socket is dead afterwards.
void Ftp2::closeDataConnections(Socket2 *&accepted) {
    LogNull quiet;
    m_data.close(quiet);
    m_listener.close(quiet);
    delete accepted;
    accepted = nullptr;
}

bool Ftp2::dataConnect(LogBase &log, const char *host, int port) {
    LogContextExitor ctx(log, "DataConnect");
    log.logData("hostname", host);
    log.logDataInt("port", port);
    // A negative setting would turn into a huge unsigned number, so anything not positive is
    // passed as 0.
    m_data.setConnectTimeoutSecs(m_connectTimeout > 0 ? static_cast<uint32_t>(m_connectTimeout)
                                                      : 0);
    m_data.setReadTimeoutMs(readTimeoutMs());
    bool hostNotFound = false;
    if (m_data.connect(host, port, false, hostNotFound, log))
        return true;
    log.logError("Closing data socket.");
    m_data.close(log);
    return false;
}

// Asks the server for a port with PASV and connects to it at once, before the transfer command is
// sent. On success m_data is the open data connection.
bool Ftp2::setupPassiveData(LogBase &log) {
    LogNull quiet;
    m_data.close(quiet);
    int status = -1;
    StringBuffer reply;
    bool ok = false;
    if (!exchange("PASV", nullptr, status, reply, ok, log) || !ok)
        return false;
    // The parser gets an upper-case copy, so the log can still show the reply as the server wrote
    // it.
    StringBuffer upper(reply);
    upper.toUpperCase();
    StringBuffer host;
    int port = 0;
    if (!FtpReply::parsePasv(upper.getString(), host, port)) {
        log.logError("Malformed PASV reply");
        log.logData("ReplyText", reply.getString());
        return false;
    }
    log.logData("hostAddr", host.getString());
    // The data connection goes to the server the control connection reaches, whatever address
    // the reply names: a reply naming another host would make the client connect there.
    StringBuffer server;
    uint16_t serverPort = 0;
    if (!m_control.getPeerAddress(server, serverPort)) {
        log.logError("The control connection has no peer address.");
        return false;
    }
    if (!host.equals(server.getString())) {
        log.logInfo("The PASV reply names another address; the data connection goes to the "
                    "control connection's peer.");
        log.logData("peerAddr", server.getString());
    }
    if (!dataConnect(log, server.getString(), port)) {
        log.logError("Closing data socket.");
        m_data.close(quiet);
        return false;
    }
    return true;
}

// Listens on a free port and announces it with PORT. Nothing is accepted here: on success the
// listener stays open, and acceptDataConnection takes the server's connection once the transfer
// command has been sent.
bool Ftp2::setupActiveData(LogBase &log, ProgressMonitor *monitor) {
    LogNull quiet;
    m_data.close(quiet);
    m_listener.close(quiet);
    const uint32_t start = platform::getTickCount();
    if (!m_listener.listenOnAnyPort(log))
        return false;
    StringBuffer listenAddress;
    uint16_t listenPort = 0;
    StringBuffer myAddress;
    uint16_t myPort = 0;
    // The listener supplies the port and the control connection the address, since that is the
    // local end the session with this server already uses.
    if (!m_listener.getLocalAddress(listenAddress, listenPort) ||
        !m_control.getLocalAddress(myAddress, myPort)) {
        log.logError("Failed to get the local address for PORT.");
        m_listener.close(quiet);
        return false;
    }
    // FtpCallback turns code 0 into DataPort, so the application learns the port before the server
    // is told to connect to it.
    if (monitor != nullptr)
        monitor->sendCodedEvent(0, listenPort);
    StringBuffer arg(myAddress);
    arg.appendChar(',');
    // PORT takes the port as two decimal bytes, high one first: 50000 is sent as 195,80 because
    // 195 * 256 + 80 = 50000. The dots of the address become commas below.
    arg.appendInt(listenPort / 256);
    arg.appendChar(',');
    arg.appendInt(listenPort % 256);
    arg.replaceChar('.', ',');
    log.logData("MyIP", arg.getString());
    int status = -1;
    StringBuffer reply;
    bool ok = false;
    if (!exchange("PORT", arg.getString(), status, reply, ok, log)) {
        m_listener.close(quiet);
        return false;
    }
    if (!ok) {
        log.logData("PortReply", reply.getString());
        m_listener.close(quiet);
        return false;
    }
    log.logDataInt("SetupDataSocketTimeMS", static_cast<int>(elapsedSince(start)));
    return true;
}

// After success, passive mode has m_data connected, while active mode has only m_listener waiting.
// Callers therefore test m_passive again before they touch the data.
bool Ftp2::setupData(LogBase &log, ProgressMonitor *monitor) {
    return m_passive ? setupPassiveData(log) : setupActiveData(log, monitor);
}

// Waits at most waitMs in all for a connection from the address the control connection reaches.
// The caller owns the returned socket and frees it through closeDataConnections; null means that
// none came in time or the accept failed.
Socket2 *Ftp2::acceptDataConnection(uint32_t waitMs, LogBase &log) {
    StringBuffer server;
    uint16_t serverPort = 0;
    if (!m_control.getPeerAddress(server, serverPort)) {
        log.logError("The control connection has no peer address.");
        return nullptr;
    }
    // The loop shortens the listener's timeout, and listDirectory reads that timeout later as the
    // length of its second wait, so it is put back at the end.
    const uint32_t saved = m_listener.getReadTimeoutMs();
    const uint32_t start = platform::getTickCount();
    Socket2 *accepted = nullptr;
    for (;;) {
        const uint32_t elapsed = elapsedSince(start);
        // This test keeps the subtraction below from wrapping and makes waitMs a limit for the
        // whole loop. If a foreign connection arrives after 500 of 2000 ms, the next accept gets
        // only 1500.
        if (elapsed >= waitMs)
            break;
        m_listener.setReadTimeoutMs(waitMs - elapsed);
        Socket2 *incoming = m_listener.acceptConnection(log);
        if (incoming == nullptr)
            break;
        StringBuffer from;
        uint16_t fromPort = 0;
        // Only the address is compared, as the server may connect from any port. A connection from
        // elsewhere is dropped and the wait goes on.
        if (incoming->getPeerAddress(from, fromPort) && from.equals(server.getString())) {
            accepted = incoming;
            break;
        }
        log.logError("Closed a data connection from another address than the server's.");
        log.logData("remoteAddr", from.getString());
        delete incoming;
    }
    m_listener.setReadTimeoutMs(saved);
    return accepted;
}

// Runs one LIST: data connection, command, preliminary reply, lines, final reply. Reply 550 counts
// as an empty listing and not as a failure. The cache is replaced once the server has accepted the
// command, but it is marked valid only after a complete transfer. rawOut receives the text of the
// lines that are not blank.
bool Ftp2::listDirectory(const char *commandText, LogBase &log, ProgressMonitor *monitor,
                         StringBuffer &rawOut) {
    if (!ensureBinaryType(log))
        return false;
    const uint32_t start = platform::getTickCount();
    rawOut.clear();
    // The command contains the caller's pattern, and a line break in it would end the command line
    // and begin another.
    if (refuseLineBreaks(commandText, log))
        return false;
    if (!setupData(log, monitor)) {
        log.logError("Failed to setup data socket.");
        return false;
    }
    Socket2 *accepted = nullptr;
    if (!sendCommandLine(commandText, nullptr, log)) {
        log.logError("Failed to send command to FTP server");
        log.logData("command", commandText);
        closeDataConnections(accepted);
        return false;
    }
    int status = -1;
    StringBuffer reply;
    bool ok = false;
    bool havePreliminary = false;
    // In active mode this becomes the accepted socket, or null when a 550 came without a
    // connection.
    Socket2 *conn = &m_data;
    if (!m_passive) {
        LogNull quiet;
        // Logged quietly, because running into the timeout is an expected outcome of this first
        // short wait.
        accepted = acceptDataConnection(kListAcceptFirstMs, quiet);
        if (accepted == nullptr) {
            // No connection yet: the server may have answered instead (550 for no files). A
            // reply read here is the preliminary one.
            const uint32_t saved = m_control.getReadTimeoutMs();
            // The short timeout keeps this look at the control connection from using up the full
            // read timeout while the server may still be about to connect.
            m_control.setReadTimeoutMs(kListAcceptFirstMs);
            havePreliminary = readReply(status, reply, quiet, ok);
            m_control.setReadTimeoutMs(saved);
            if (havePreliminary && !ok && status != 550) {
                log.logError("LIST failed");
                log.logData("FtpResponse", reply.getString());
                closeDataConnections(accepted);
                return false;
            }
            // Either nothing has arrived yet or the server has announced the transfer, so the
            // connection is still to come and gets the listener's full timeout. After a 550 there
            // is nothing to wait for.
            if (!havePreliminary || status != 550) {
                accepted = acceptDataConnection(m_listener.getReadTimeoutMs(), log);
                if (accepted == nullptr) {
                    log.logError("Failed to accept listDir data connection");
                    closeDataConnections(accepted);
                    return false;
                }
            }
        }
        // A transfer uses one connection, so the listener can go; the accepted socket does not
        // depend on it.
        m_listener.close(quiet);
        conn = accepted;
    }
    // The preliminary reply must be read exactly once. A second read here would take the final
    // reply in its place.
    if (!havePreliminary) {
        if (!readReply(status, reply, log, ok)) {
            log.logError("Failed to read reply from FTP server.");
            closeDataConnections(accepted);
            return false;
        }
        if (!ok && status != 550) {
            log.logError("LIST failed");
            log.logData("FtpResponse", reply.getString());
            closeDataConnections(accepted);
            return false;
        }
    }
    // Cleared only now, so the failures above keep the earlier listing. It must happen before
    // parseListing and the append to m_listingText, which both add to what is there.
    clearCache();
    log.logDataInt("statusCode", status);
    std::vector<std::string> lines;
    if (status != 550 && conn != nullptr) {
        // The server ends the data with the connection; the read that fails there is no error.
        LogNull quiet;
        conn->setReadTimeoutMs(readTimeoutMs());
        DataBuffer line;
        for (bool more = true; more;) {
            line.clear();
            // The line is still handled when the read reports the end, so a last line without a
            // line break is not lost.
            more = conn->receiveLine(line, quiet, monitor, false);
            std::string text(reinterpret_cast<const char *>(line.getData2()), line.getSize());
            // The parsers get the line without its line break, the raw text keeps it: for
            // "abc\r\n" the size is 5 and end becomes 3.
            size_t end = text.size();
            while (end > 0 && (text[end - 1] == '\n' || text[end - 1] == '\r'))
                --end;
            if (text.find_first_not_of(" \t\r\n") == std::string::npos)
                continue;
            rawOut.appendN(text.data(), static_cast<int>(text.size()));
            lines.push_back(text.substr(0, end));
        }
    }
    // The data connection closes before the final reply, so a server still sending (after an
    // abort) ends its transfer and answers.
    closeDataConnections(accepted);
    const bool aborted = monitor != nullptr && monitor->wasAborted();
    // The lines of an aborted listing are parsed too, but m_listingValid stays false, so
    // ensureListing will ask the server again.
    parseListing(lines, log);
    m_listingText.appendSb(rawOut);
    appendToSessionLog(rawOut.getString());
    bool lastRead = true;
    // A 550 already ended the exchange; waiting for another reply would only run into the timeout.
    if (status != 550) {
        int finalStatus = -1;
        StringBuffer finalReply;
        bool finalOk = false;
        lastRead = readReply(finalStatus, finalReply, log, finalOk);
        if (!lastRead) {
            log.logError("LIST failed after reading data..");
            log.logData("FtpResponse2", finalReply.getString());
        } else if (!finalOk) {
            log.logError("LIST failed after reading data.");
            log.logData("FtpResponse", finalReply.getString());
            log.logDataInt("statusCode", finalStatus);
            return false;
        }
    }
    // Tested after the final reply has been read, so that reply cannot be mistaken for the answer
    // to the next command.
    if (aborted) {
        log.logError("Directory listing aborted by application.");
        return false;
    }
    if (lastRead)
        m_listingValid = true;
    log.logDataInt("ListTimeMS", static_cast<int>(elapsedSince(start)));
    return lastRead;
}

// Downloads one file into output. setTotal asks for the expected size to be given to the monitor,
// and presize, when not null, is a buffer to reserve room in. On failure output may already hold
// part of the file, so the caller has to discard it.
bool Ftp2::retrieveToOutput(const char *remoteName, ProgressMonitor *monitor, bool setTotal,
                            Output &output, LogBase &log, DataBuffer *presize) {
    StringBuffer name(remoteName ? remoteName : "");
    name.trimWhitespace();
    if (name.getSize() == 0) {
        log.logError("Filename name is empty or NULL");
        return false;
    }
    if (refuseLineBreaks(name.getString(), log) || !ensureBinaryType(log))
        return false;
    if (!setupData(log, monitor)) {
        log.logError("Failed to setup data socket.");
        return false;
    }
    Socket2 *accepted = nullptr;
    if (!sendCommandLine("RETR", name.getString(), log)) {
        closeDataConnections(accepted);
        return false;
    }
    int status = -1;
    StringBuffer reply;
    bool ok = false;
    // The reply is read before any accept, in contrast to storeFromSource, because the size it may
    // contain decides whether a data connection is awaited at all.
    if (!readReply(status, reply, log, ok)) {
        log.logError("Failed to read RETR reply");
        log.logData("Filename", name.getString());
        closeDataConnections(accepted);
        return false;
    }
    if (!ok) {
        log.logError("RETR failed");
        log.logData("Filename", name.getString());
        log.logData("FtpResponse", reply.getString());
        closeDataConnections(accepted);
        return false;
    }
    log.logData("RETR_reply", reply.getString());

    FtpReply::RetrSize size = FtpReply::parseRetrSize(reply.getString());
    // After a VMS listing the size in the reply counts as an estimate: it still serves progress
    // and the reserve, but the received bytes are not held to it.
    if (m_listingFormat == FtpListing::kVms)
        size.approximate = true;
    const bool knownSize = size.recognised && !size.zeroLength;
    if (knownSize)
        logSize64(log, "expectedSize", "expectedSizeLow", "expectedSizeHigh", size.size);
    if (monitor != nullptr && setTotal) {
        if (knownSize) {
            // The monitor's own figure is used only when the reply gives no size. An empty file
            // announces no total.
            monitor->beginCount64(static_cast<uint32_t>(size.size),
                                  static_cast<uint32_t>(size.size >> 32));
        } else if (!size.recognised && m_progressMonSize != 0) {
            monitor->beginCount64(static_cast<uint32_t>(m_progressMonSize), 0);
            log.logDataInt("ProgressMonSize", m_progressMonSize);
        }
    }
    // The limit keeps the size plus 32 spare bytes within 32 bits. A reply of 1000 bytes reserves
    // 1032, and a size beyond the limit reserves nothing.
    if (presize != nullptr && knownSize && size.size < UINT32_MAX - 32)
        presize->ensureCapacity(static_cast<uint32_t>(size.size) + 32);

    Socket2 *conn = &m_data;
    if (!m_passive) {
        // For an empty file no connection is awaited. conn is then null and the receiving block is
        // skipped.
        if (!size.zeroLength) {
            accepted = acceptDataConnection(m_listener.getReadTimeoutMs(), log);
            if (accepted == nullptr) {
                log.logError("Failed to accept GetFile data connection");
                closeDataConnections(accepted);
                return false;
            }
        }
        LogNull quiet;
        m_listener.close(quiet);
        conn = accepted;
    }
    // Only an exact size lets the code below ask for more data or judge the download by its
    // length.
    const bool exact = knownSize && !size.approximate;
    // Received bytes are counted as growth from here, so output may already hold earlier data.
    const uint64_t startPos = output.tell64();
    bool writeFailed = false;
    if (!size.zeroLength && conn != nullptr) {
        // The server ends the data with the connection; the read that fails there is no error.
        LogNull quiet;
        conn->setReadTimeoutMs(readTimeoutMs());
        bool got = conn->receiveToOutput(kDataPiece, monitor, output, quiet);
        uint64_t received = output.tell64() - startPos;
        // A receive that reports failure although output has grown is treated as a failed write.
        // The error is held back until the final reply has been read.
        writeFailed = !got && received > 0;
        const bool aborted = monitor != nullptr && monitor->wasAborted();
        // Nothing came although the reply promised data. The data connection is closed first, then
        // the server's answer is taken off the control connection so that the next command does
        // not read it.
        if (!writeFailed && !aborted && received == 0 && knownSize) {
            closeDataConnections(accepted);
            log.logError("Failed to read data socket.");
            log.logData("Filename", name.getString());
            skipReply();
            return false;
        }
        // Asks again while bytes are missing: with 1000 expected and 600 received, another round
        // fetches the remaining 400. A round that adds nothing ends the loop, which could
        // otherwise run forever.
        while (exact && !writeFailed && !aborted && received < size.size) {
            if (!conn->receiveToOutput(kDataPiece, monitor, output, quiet) ||
                output.tell64() - startPos == received) {
                log.logError("Failed to read data socket. (2)");
                log.logData("Filename", name.getString());
                break;
            }
            received = output.tell64() - startPos;
        }
    }
    // conn points to m_data or to the accepted socket, so it must not be used after this.
    closeDataConnections(accepted);
    const uint64_t received = output.tell64() - startPos;

    int finalStatus = -1;
    StringBuffer finalReply;
    bool finalOk = false;
    // Read before the outcome is judged, so that an abort or a failed write leaves no reply
    // waiting for the next command. A missing reply is tolerated if the exact size matches.
    const bool finalRead = readReply(finalStatus, finalReply, log, finalOk);
    if (finalRead) {
        log.logDataInt("statusCode", finalStatus);
        log.logData("finalReply", finalReply.getString());
        // The server's verdict comes first, so an aborted download that it answers with an error
        // is logged as a failed RETR and not as an abort.
        if (!finalOk) {
            log.logError("RETR failed after reading data.");
            log.logData("Filename", name.getString());
            log.logData("FtpResponse", finalReply.getString());
            return false;
        }
    }
    if (monitor != nullptr && monitor->wasAborted()) {
        log.logError("Download aborted by application.");
        log.logData("Filename", name.getString());
        return false;
    }
    if (writeFailed) {
        log.logError("Failed to write the received data.");
        log.logData("Filename", name.getString());
        return false;
    }
    // A length that differs is a failure even when the server reports success.
    if (exact && received != size.size) {
        log.logError("Size not equal to expected size.");
        log.logData("DownloadedSize", std::to_string(received).c_str());
        log.logData("ExpectedSize", std::to_string(size.size).c_str());
        return false;
    }
    // Without the final reply only a size check can tell a complete file from a cut one.
    if (!finalRead && !exact) {
        log.logError("No final RETR reply: the download may be incomplete.");
        log.logData("Filename", name.getString());
        return false;
    }
    return true;
}

// Downloads into the replacer's file and commits it only when retrieveToOutput has succeeded, so a
// partial download is not put in place under the local name.
bool Ftp2::retrieveToFile(const char *remoteName, ProgressMonitor *monitor, bool setTotal,
                          const char *localPathUtf8, LogBase &log, bool serverNamed) {
    platform::FileReplacer replacer;
    const uint32_t options =
        serverNamed ? static_cast<uint32_t>(platform::FileReplacer::kReplaceStrict) : 0u;
    if (localPathUtf8 == nullptr || *localPathUtf8 == 0 ||
        !replacer.begin(localPathUtf8, -1, options)) {
        // The system's error text is fetched before anything is logged, since later calls could
        // change the last error.
        StringBuffer err;
        err.appendLastWindowsError();
        log.logError("Failed to create local file");
        log.logData("filename", localPathUtf8 ? localPathUtf8 : "");
        log.logData("osErrorInfo", err.getString());
        return false;
    }
    bool ok = false;
    {
        // The inner scope ends the OutputFile before the replacer commits or abandons the file
        // beneath it.
        OutputFile out(&replacer.file());
        ok = retrieveToOutput(remoteName, monitor, setTotal, out, log, nullptr);
    }
    if (ok && !replacer.commit()) {
        StringBuffer err;
        err.appendLastWindowsError();
        log.logError("Failed to put the downloaded file in place");
        log.logData("filename", localPathUtf8);
        log.logData("osErrorInfo", err.getString());
        ok = false;
    }
    // Also reached when the commit itself failed.
    if (!ok)
        replacer.abandon();
    return ok;
}

// The same buffer is passed twice: wrapped as the output, and directly so that room can be
// reserved once the size is known.
bool Ftp2::retrieveToMemory(const char *remoteName, ProgressMonitor *monitor, bool setTotal,
                            DataBuffer &out, LogBase &log) {
    OutputDataBuffer output(&out);
    return retrieveToOutput(remoteName, monitor, setTotal, output, log, &out);
}

// Uploads with STOR or APPE. In active mode the server's connection is accepted before the
// preliminary reply is read. The data then goes out, closing the connection marks its end, and a
// second reply tells whether the server kept the file.
bool Ftp2::storeFromSource(bool append, const char *remoteName, DataSource &source,
                           ProgressMonitor *monitor, LogBase &log) {
    const char *verb = append ? "APPE" : "STOR";
    StringBuffer name(remoteName ? remoteName : "");
    name.trimWhitespace();
    if (name.getSize() == 0) {
        log.logError("Filename name is empty or NULL");
        return false;
    }
    if (refuseLineBreaks(name.getString(), log) || !ensureBinaryType(log))
        return false;
    if (!setupData(log, monitor)) {
        log.logError("Failed to setup data socket.");
        return false;
    }
    Socket2 *accepted = nullptr;
    if (!sendCommandLine(verb, name.getString(), log)) {
        closeDataConnections(accepted);
        return false;
    }
    Socket2 *conn = &m_data;
    if (!m_passive) {
        // A timeout that is not set becomes 30 seconds and a long one is cut to 600: 0 gives 30,
        // 45 stays, 900 gives 600. The product with 1000 therefore fits easily.
        const int waitSecs = m_readTimeout <= 0 ? 30 : m_readTimeout > 600 ? 600 : m_readTimeout;
        // acceptDataConnection changes this timeout while it waits and restores it afterwards.
        m_listener.setReadTimeoutMs(static_cast<uint32_t>(waitSecs) * 1000);
        m_listener.setConnectTimeoutSecs(static_cast<uint32_t>(waitSecs));
        const uint32_t start = platform::getTickCount();
        accepted = acceptDataConnection(static_cast<uint32_t>(waitSecs) * 1000, log);
        if (accepted == nullptr) {
            log.logDataInt("AcceptMS", static_cast<int>(elapsedSince(start)));
            log.logError("Failed to accept PutFile data connection");
            log.logError("This can happen when trying to overwrite a remote file that is "
                         "read-only.");
            log.logError("The FTP server may not allow read-only files to be overwritten, so the "
                         "data transfer connection is rejected.");
            closeDataConnections(accepted);
            return false;
        }
        LogNull quiet;
        m_listener.close(quiet);
        conn = accepted;
    }
    int status = -1;
    StringBuffer reply;
    bool ok = false;
    // This is the preliminary reply; no data is sent until the server has agreed to take it.
    if (!readReply(status, reply, log, ok)) {
        log.logError(append ? "Failed to read APPE reply" : "Failed to read STOR reply");
        log.logData("Filename", name.getString());
        closeDataConnections(accepted);
        return false;
    }
    log.logData("StorResponse", reply.getString());
    if (!ok) {
        log.logError(append ? "APPE failed" : "STOR failed");
        log.logData("Filename", name.getString());
        log.logData("FtpResponse", reply.getString());
        closeDataConnections(accepted);
        return false;
    }
    conn->setReadTimeoutMs(readTimeoutMs());
    if (!conn->sendFromSource(source, log, monitor)) {
        closeDataConnections(accepted);
        log.logError("Failed to send data.");
        log.logData("Filename", name.getString());
        // The server answers the cut transfer; that reply must not pass for the next one's.
        skipReply();
        return false;
    }
    // Closing the data connection tells the server the file is complete.
    closeDataConnections(accepted);
    // With this setting, success means only that the data was sent; the server's confirmation is
    // not read.
    if (m_skipFinalReply)
        return true;
    if (!readReply(status, reply, log, ok)) {
        log.logError(append ? "Failed to read 2nd APPE reply" : "Failed to read 2nd STOR reply");
        log.logData("Filename", name.getString());
        return false;
    }
    // A server can accept the command and still reject the file at the end, for instance when its
    // disk is full.
    if (!ok) {
        log.logError(append ? "APPE failed after reading data."
                            : "STOR failed after reading data.");
        log.logData("FtpResponse", reply.getString());
        return false;
    }
    return true;
}

namespace {

// storeFile and storeMemory differ only in the source they set up; the exchange with the server is
// the same storeFromSource.
bool storeFile(Ftp2 &ftp, bool append, const char *remoteName, const char *localPathUtf8,
               ProgressMonitor *monitor, LogBase &log) {
    platform::File file = FileSys::openForReadingUtf8(localPathUtf8, &log);
    if (!file.isOpen())
        return false;
    FileDataSource source;
    // The source only borrows the handle. file is declared first and so outlives it, and it closes
    // the handle after the upload has returned.
    source.setHandleNotOwned(&file);
    return ftp.storeFromSource(append, remoteName, source, monitor, log);
}

bool storeMemory(Ftp2 &ftp, bool append, const char *remoteName, const DataBuffer &data,
                 ProgressMonitor *monitor, LogBase &log) {
    MemoryDataSource source;
    source.initializeMemSource(data.getData2(), data.getSize());
    return ftp.storeFromSource(append, remoteName, source, monitor, log);
}

} // namespace

// The false selects STOR, which replaces a remote file of that name.
bool Ftp2::putFileFromPath(const char *remoteName, const char *localPathUtf8,
                           ProgressMonitor *monitor, LogBase &log) {
    return storeFile(*this, false, remoteName, localPathUtf8, monitor, log);
}

// The true selects APPE, which adds to the remote file or creates it if there is none.
bool Ftp2::appendFileFromPath(const char *remoteName, const char *localPathUtf8,
                              ProgressMonitor *monitor, LogBase &log) {
    return storeFile(*this, true, remoteName, localPathUtf8, monitor, log);
}

bool Ftp2::putFromMemory(const char *remoteName, const DataBuffer &data, ProgressMonitor *monitor,
                         LogBase &log) {
    return storeMemory(*this, false, remoteName, data, monitor, log);
}

bool Ftp2::appendFromMemory(const char *remoteName, const DataBuffer &data,
                            ProgressMonitor *monitor, LogBase &log) {
    return storeMemory(*this, true, remoteName, data, monitor, log);
}

} // namespace vantrel
