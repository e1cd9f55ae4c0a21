// The arguments of the archive events.
#include <Vantrel/AbortCheckEventArgs.h>
#include <Vantrel/DirToBeAddedEventArgs.h>
#include <Vantrel/FileAddedEventArgs.h>
#include <Vantrel/FileUnzippedEventArgs.h>
#include <Vantrel/FileZippedEventArgs.h>
#include <Vantrel/ToBeAddedEventArgs.h>
#include <Vantrel/ToBeUnzippedEventArgs.h>
#include <Vantrel/ToBeZippedEventArgs.h>
#include <Vantrel/UnzipPercentDoneEventArgs.h>
#include <Vantrel/WriteZipPercentDoneEventArgs.h>

namespace Vantrel {

// The percentage is stored as given, with no clamp to 0..100, so its range is up to the code that
// creates the object. m_abort is not in the list; its starting value has to come from the member's
// declaration.
WriteZipPercentDoneEventArgs::WriteZipPercentDoneEventArgs(int32_t percentDone)
    : m_percentDone(percentDone) {}
WriteZipPercentDoneEventArgs::~WriteZipPercentDoneEventArgs() = default;
int32_t WriteZipPercentDoneEventArgs::get_PercentDone() const {
    return m_percentDone;
}
bool WriteZipPercentDoneEventArgs::get_Abort() const {
    return m_abort;
}
// Records the request and does nothing else: whoever raised the event must read get_Abort
// afterwards. The last write wins, so true followed by false leaves false.
void WriteZipPercentDoneEventArgs::put_Abort(bool abort) {
    m_abort = abort;
}

// Repeats the code of WriteZipPercentDoneEventArgs, so a change meant for both has to be made
// twice.
UnzipPercentDoneEventArgs::UnzipPercentDoneEventArgs(int32_t percentDone)
    : m_percentDone(percentDone) {}
UnzipPercentDoneEventArgs::~UnzipPercentDoneEventArgs() = default;
int32_t UnzipPercentDoneEventArgs::get_PercentDone() const {
    return m_percentDone;
}
bool UnzipPercentDoneEventArgs::get_Abort() const {
    return m_abort;
}
void UnzipPercentDoneEventArgs::put_Abort(bool abort) {
    m_abort = abort;
}

// The size is 32 bits wide, so it must not exceed 4294967295; a 5 GiB count converted on the way
// in would arrive as 1 GiB.
ToBeAddedEventArgs::ToBeAddedEventArgs(const String &fileName, uint32_t fileSize)
    : m_fileName(fileName), m_fileSize(fileSize) {}
ToBeAddedEventArgs::~ToBeAddedEventArgs() = default;
String ToBeAddedEventArgs::get_FileName() const {
    return m_fileName;
}
uint32_t ToBeAddedEventArgs::get_FileSize() const {
    return m_fileSize;
}
bool ToBeAddedEventArgs::get_Exclude() const {
    return m_exclude;
}
// Nothing here resets the flag, so reusing one object for several files would carry the choice
// made for one over to the next.
void ToBeAddedEventArgs::put_Exclude(bool exclude) {
    m_exclude = exclude;
}

// A directory is described by its name alone; there is no size to report as there is for a file.
DirToBeAddedEventArgs::DirToBeAddedEventArgs(const String &dirName) : m_dirName(dirName) {}
DirToBeAddedEventArgs::~DirToBeAddedEventArgs() = default;
String DirToBeAddedEventArgs::get_DirName() const {
    return m_dirName;
}
bool DirToBeAddedEventArgs::get_Exclude() const {
    return m_exclude;
}
void DirToBeAddedEventArgs::put_Exclude(bool exclude) {
    m_exclude = exclude;
}

// Takes the same arguments as ToBeAddedEventArgs, but the flag a handler can set is Abort rather
// than Exclude.
FileAddedEventArgs::FileAddedEventArgs(const String &fileName, uint32_t fileSize)
    : m_fileName(fileName), m_fileSize(fileSize) {}
FileAddedEventArgs::~FileAddedEventArgs() = default;
String FileAddedEventArgs::get_FileName() const {
    return m_fileName;
}
uint32_t FileAddedEventArgs::get_FileSize() const {
    return m_fileSize;
}
bool FileAddedEventArgs::get_Abort() const {
    return m_abort;
}
void FileAddedEventArgs::put_Abort(bool abort) {
    m_abort = abort;
}

ToBeZippedEventArgs::ToBeZippedEventArgs(const String &fileName, uint32_t fileSize)
    : m_fileName(fileName), m_fileSize(fileSize) {}
ToBeZippedEventArgs::~ToBeZippedEventArgs() = default;
String ToBeZippedEventArgs::get_FileName() const {
    return m_fileName;
}
uint32_t ToBeZippedEventArgs::get_FileSize() const {
    return m_fileSize;
}
bool ToBeZippedEventArgs::get_Exclude() const {
    return m_exclude;
}
void ToBeZippedEventArgs::put_Exclude(bool exclude) {
    m_exclude = exclude;
}

// The full size comes before the compressed one: a file of 1000 bytes packed to 400 is passed as
// 1000, 400. Both are uint32_t, so the compiler accepts them swapped without complaint.
FileZippedEventArgs::FileZippedEventArgs(const String &fileName, uint32_t fileSize,
                                         uint32_t compressedSize)
    : m_fileName(fileName), m_fileSize(fileSize), m_compressedSize(compressedSize) {}
FileZippedEventArgs::~FileZippedEventArgs() = default;
String FileZippedEventArgs::get_FileName() const {
    return m_fileName;
}
uint32_t FileZippedEventArgs::get_FileSize() const {
    return m_fileSize;
}
// No ratio is worked out here. Code that derives one, such as 400 of 1000 giving 40 percent, must
// handle a file size of 0 before dividing.
uint32_t FileZippedEventArgs::get_CompressedSize() const {
    return m_compressedSize;
}
bool FileZippedEventArgs::get_Abort() const {
    return m_abort;
}
void FileZippedEventArgs::put_Abort(bool abort) {
    m_abort = abort;
}

// The sizes are in the opposite order to FileZippedEventArgs: compressed first, then full, so the
// same file is passed as 400, 1000. Check the order whenever a call is copied from one to the
// other.
ToBeUnzippedEventArgs::ToBeUnzippedEventArgs(const String &fileName, uint32_t compressedSize,
                                             uint32_t fileSize, bool isDirectory)
    : m_fileName(fileName), m_compressedSize(compressedSize), m_fileSize(fileSize),
      m_isDirectory(isDirectory) {}
ToBeUnzippedEventArgs::~ToBeUnzippedEventArgs() = default;
String ToBeUnzippedEventArgs::get_FileName() const {
    return m_fileName;
}
uint32_t ToBeUnzippedEventArgs::get_CompressedSize() const {
    return m_compressedSize;
}
uint32_t ToBeUnzippedEventArgs::get_FileSize() const {
    return m_fileSize;
}
bool ToBeUnzippedEventArgs::get_IsDirectory() const {
    return m_isDirectory;
}
bool ToBeUnzippedEventArgs::get_Exclude() const {
    return m_exclude;
}
void ToBeUnzippedEventArgs::put_Exclude(bool exclude) {
    m_exclude = exclude;
}

// Same arguments in the same order as ToBeUnzippedEventArgs, compressed size first, but with Abort
// in place of Exclude.
FileUnzippedEventArgs::FileUnzippedEventArgs(const String &fileName, uint32_t compressedSize,
                                             uint32_t fileSize, bool isDirectory)
    : m_fileName(fileName), m_compressedSize(compressedSize), m_fileSize(fileSize),
      m_isDirectory(isDirectory) {}
FileUnzippedEventArgs::~FileUnzippedEventArgs() = default;
String FileUnzippedEventArgs::get_FileName() const {
    return m_fileName;
}
uint32_t FileUnzippedEventArgs::get_CompressedSize() const {
    return m_compressedSize;
}
uint32_t FileUnzippedEventArgs::get_FileSize() const {
    return m_fileSize;
}
// Repeats what the constructor was told; it is not worked out from the name or from a size of 0.
bool FileUnzippedEventArgs::get_IsDirectory() const {
    return m_isDirectory;
}
bool FileUnzippedEventArgs::get_Abort() const {
    return m_abort;
}
// Not const, unlike the getters, so a handler needs a non-const reference to set it.
void FileUnzippedEventArgs::put_Abort(bool abort) {
    m_abort = abort;
}

} // namespace Vantrel
