// Self-extracting executables: the library's stub with the archive and its settings as named
// RCDATA resources.
#pragma once
#include "foundation/text/StringBuffer.h"

#include <cstdint>

namespace vantrel {

class ExeImage;
class LogBase;

// Builds one executable from a loaded stub image and a Zip file. Resources, each RCDATA with
// language 1, a text one holding its bytes and a zero byte: "encrypted" (the password check
// record, encrypted forms only), "autorun" or "autotemp", "appTitle", "progressCaption",
// "unzipDir", "autoParams", "noInterface" and last "zip", in the order the builders add them.
class ZipToExe {
public:
    ZipToExe() = default;
    virtual ~ZipToExe();

    void setAppTitle(const char *text) { m_appTitle.setString(text); }
    void setProgressCaption(const char *text) { m_progressCaption.setString(text); }
    void setUnzipDir(const char *text) { m_unzipDir.setString(text); }
    void setAutoParams(const char *text) { m_autoParams.setString(text); }
    void setIconFile(const char *text) { m_iconFile.setString(text); }
    void setNoInterface(bool on) { m_noInterface = on; }

    // The four forms; each writes the image to `exePath` and gives whether that worked. A
    // null log logs nothing.
    bool writeExe(ExeImage *image, const char *zipPath, const char *exePath, LogBase *log);
    bool writeExeAutoRun(ExeImage *image, const char *zipPath, const char *autoRun, bool autoTemp,
                         const char *exePath, LogBase *log);
    bool writeEncryptedExe(ExeImage *image, const char *zipPath, int32_t keyLength,
                           const char *password, const char *exePath, LogBase *log);
    bool writeEncryptedExeAutoRun(ExeImage *image, const char *zipPath, int32_t keyLength,
                                  const char *password, const char *autoRun, bool autoTemp,
                                  const char *exePath, LogBase *log);

    // Adds the "encrypted" record to the image and writes the Zip file, AES-encrypted under
    // the password with `keyLength` bits (128, 192 or 256), to a new temporary file named in
    // `tempPath`. False, with no file left, when an argument is missing or the encryption
    // fails.
    static bool encryptToTemp(ExeImage *image, const char *zipPath, uint32_t keyLength,
                              const char *password, StringBuffer &tempPath, LogBase *log);
    // 128 for up to 128 bits, 192 for up to 192, else 256.
    static uint32_t normaliseKeyLength(int32_t keyLength);
    // The 36-byte "encrypted" record: the key length (u32 little-endian), then the first 32
    // bytes of the check text's EasyCrypt buffer form (AES, 256-bit key) under the password.
    static bool makeCheckRecord(uint32_t keyLength, const char *password, unsigned char out[36]);

private:
    bool build(ExeImage *image, const char *zipPath, int32_t keyLength, const char *password,
               const char *autoRun, bool autoTemp, const char *exePath, bool encrypted,
               LogBase *log);
    bool addText(ExeImage &image, const char *name, const StringBuffer &text, LogBase *log);

    bool m_noInterface = false;
    StringBuffer m_autoParams;
    StringBuffer m_progressCaption;
    StringBuffer m_unzipDir;
    StringBuffer m_appTitle;
    StringBuffer m_iconFile;
};

} // namespace vantrel
