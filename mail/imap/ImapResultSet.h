#pragma once
#include "foundation/containers/ExtPtrArray.h"
#include "foundation/text/StringBuffer.h"

namespace vantrel {

class ExtIntArray;
class ImapMsgSummary;
class ImapTokens;
class LogBase;

// The answer to one IMAP command: the command's verb and tag, the answer's lines as they came
// over the wire (each through its CR LF, a literal's bytes inside the line that announced it),
// and the parsers the IMAP facade runs over them. The parsers look for their markers in the
// plain text of the answer only, outside quoted strings and literals, and take a literal by
// its byte count; a message's header or body cannot plant a UID, flags or a new message.
class ImapResultSet {
public:
    ImapResultSet() = default;
    // Deletes the lines.
    virtual ~ImapResultSet();
    ImapResultSet(const ImapResultSet &) = delete;
    ImapResultSet &operator=(const ImapResultSet &) = delete;

    // The IMAP verb ("FETCH", "SEARCH" ...), or "RAW" for a raw command.
    void setCommand(const char *command);
    const StringBuffer &getCommand() const { return m_command; }
    void setTag(const char *tag);
    const StringBuffer &getTag() const { return m_tag; }
    // The owned StringBuffer lines, filled by the engine.
    ExtPtrArray &getLines() { return m_lines; }
    const ExtPtrArray &getLines() const { return m_lines; }

    // The first line that begins with the tag; null when there is none (or no tag).
    const StringBuffer *getTaggedLine() const;
    // The status word of the tagged line; false without one.
    bool isOK() const;
    bool isNO() const;
    bool isBAD() const;
    bool isBYE() const;
    bool isPREAUTH() const;

    // Appends the numbers of every untagged SEARCH line (only for the command "SEARCH").
    void getSearchIds(ExtIntArray &out) const;
    // Appends the number after the first "(UID " of each line.
    void getUids(ExtIntArray &out) const;
    // Appends every line in order: the answer as it came.
    void getFullResponse(StringBuffer &out) const;
    // Which of the five system flags the answer names (only for "FETCH").
    bool getFlags(bool &seen, bool &deleted, bool &flagged, bool &answered, bool &draft) const;
    // The text inside the first "FLAGS (...)" (only for "FETCH"; empty without one).
    bool getFlagsText(StringBuffer &out) const;
    // The message of a single-message FETCH: the bytes of the answer's first literal with
    // blanks, TABs, CR and LF trimmed at both ends, and the flags of the answer line that
    // carries it. The log (optional) says why it failed.
    bool getMessage(StringBuffer &out, bool &seen, bool &deleted, bool &flagged, bool &answered,
                    bool &draft, LogBase *log) const;
    // Appends one new ImapMsgSummary (owned by the caller) per message of a summary FETCH.
    bool parseSummaries(bool byUid, ExtPtrArray &out) const;
    // Fills the summary from a single-message summary FETCH (the number is not set); false
    // when the answer holds no BODY[HEADER] text.
    bool parseSummary(ImapMsgSummary &out) const;

private:
    // The lines [from, to) in one text.
    void join(int from, int to, StringBuffer &out) const;
    bool statusIs(const char *word) const;
    void fillSummary(const ImapTokens &tokens, ImapMsgSummary &out) const;

    StringBuffer m_command;
    StringBuffer m_tag;
    ExtPtrArray m_lines;
};

} // namespace vantrel
