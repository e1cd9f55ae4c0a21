// Writing one entry of a Zip archive (PKWARE APPNOTE.TXT, 32-bit form): the local header, the
// data through the entry pipeline, the seek-back rewrite of the header, the central record.
#include "include/compress/ClsZipEntry2.h"

#include "compress/pipeline/ZipPipeline.h"
#include "compress/zip/ZipCryptParams.h"
#include "compress/zip/ZipWalkEntry.h"
#include "compress/zip/archive/FileEntrySource.h"
#include "compress/zip/archive/StoredEntryData.h"
#include "compress/zip/entries/AltData.h"
#include "compress/zip/entries/MemoryDataPool.h"
#include "compress/zip/entries/ZipEntryCache.h"
#include "compress/zipformat/ZipCentralHeader.h"
#include "compress/zipformat/ZipExtraField.h"
#include "compress/zipformat/ZipFormat.h"
#include "compress/zipformat/ZipLocalHeader.h"
#include "compress/zipformat/ZipNames.h"
#include "compress/zipformat/ZipRecordWriter.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/core/ByteOrder.h"
#include "foundation/core/ProgressMonitor.h"
#include "foundation/digests/ZipCRC.h"
#include "foundation/files/FileInfo.h"
#include "foundation/files/FileSys.h"
#include "foundation/files/MemoryData.h"
#include "foundation/log/LogBase.h"
#include "foundation/streams/Output.h"
#include "foundation/text/StringBuffer.h"
#include "foundation/time/DateParser.h"
#include "include/compress/ClsZip2.h"

#include <algorithm>
#include <string>
#include <utility>

namespace vantrel {

namespace {

// Compared with the encryption the entry is to be written with, and handed to the pipeline as the
// kind of an AES source. It lies just above the 1 to 3 that isOwnCipher accepts, so the two cases
// cannot both hold for one entry.
constexpr int32_t kWinZipAes = 4;
// Stored bytes copied unchanged go out in pieces of this size.
constexpr uint32_t kCopyChunk = 1u << 20;
// The earliest DOS date, 1980-01-01, for files dated before it.
constexpr uint16_t kEarliestDosDate = (1 << 5) | 1;

// Encryption 1, 2 or 3 gives true. WinZip AES (4) gives false, so an entry never gets both the AE
// field and the own-cipher field.
bool isOwnCipher(int32_t encryption) {
    return encryption >= 1 && encryption <= 3;
}

// The flags of a written local header.
uint16_t localFlags(uint16_t storedFlags, bool copiedUnchanged, bool encrypted, bool utf8Name) {
    // The mask 0x00F7 drops bit 3, the data descriptor flag, because the CRC and sizes go into the
    // header itself when it is rewritten. It also drops the whole high byte, which holds the UTF-8
    // bit. Stored flags of 0x080A copied unchanged become 0x0002.
    uint16_t flags = copiedUnchanged
                         ? static_cast<uint16_t>(storedFlags & 0x00F7)
                         : static_cast<uint16_t>(
                               ZipFormat::carriedOverLocalFlags(storedFlags, encrypted) & 0x00F7);
    // The UTF-8 bit follows how the name is written now, not how the source had it: the 0x0002
    // above becomes 0x0802 only if utf8Name is set.
    if (utf8Name)
        flags |= ZipFormat::kFlagUtf8;
    return flags;
}

// The local header's extra field: the AE field for WinZip AES, room for the own-cipher field
// (filled in when the header is rewritten), else the name's Unicode Path field where it needs
// one. The cipher fields stay alone, as readers take them by their exact length.
DataBuffer localExtraField(bool aes, bool own, uint8_t strength, uint16_t method,
                           const StringBuffer &name, const DataBuffer &nameData,
                           const ZipNameRule &rule, bool utf8Name) {
    // The length chosen here is final. The data is written straight after this field, so the later
    // rewrite can change the bytes of the header but not its size.
    DataBuffer extra;
    if (aes)
        ZipExtraField::appendAesField(extra, strength, method);
    else if (own)
        extra.append(std::string(ZipFormat::kOwnCipherExtraSize, '\0'));
    else
        ZipNames::addUnicodePathField(name, nameData, rule, utf8Name, extra);
    return extra;
}

// Builds the real field that finishLocal puts over the zeros reserved by localExtraField. It has
// to come out at exactly kOwnCipherExtraSize bytes, or it would no longer fit between the name and
// the data.
DataBuffer ownCipherField(const ZipCryptParams &cp) {
    DataBuffer field;
    ZipExtraField::appendOwnCipherField(field, static_cast<uint32_t>(cp.encryption),
                                        static_cast<uint32_t>(cp.keyLength));
    return field;
}

} // namespace

// A name set on the entry wins over the one read from the opened archive. With neither, an empty
// string goes on to storedEntryName, and writeLocalMapped refuses an empty result. Only
// writeLocalFile passes fromFileSystem as true.
void ClsZipEntry2::storedName(bool fromFileSystem, StringBuffer &out) const {
    const StringBuffer *name = m_fileName.get();
    if (name == nullptr && m_walk)
        name = &m_walk->fileName;
    // An entry without an owning archive keeps its path and gets no prefix.
    const bool discard = m_zip != nullptr && m_zip->get_DiscardPaths();
    const char *prefix = m_zip != nullptr ? m_zip->getPathPrefixUtf8() : "";
    ZipNames::storedEntryName(name != nullptr ? name->getString() : "", discard, prefix,
                              fromFileSystem, isDirectory(), out);
}

// Collects what decides how the name is encoded. The code page applies to each kind of entry,
// while the three facts about the source archive are filled in only for a mapped entry; other
// kinds keep the defaults of ZipNameRule.
ZipNameRule ClsZipEntry2::nameRule(int codePage) const {
    ZipNameRule rule;
    rule.codePage = codePage;
    rule.codePageChosen = m_zip != nullptr && m_zip->oemCodePageChosen();
    if (m_kind == kMapped && m_walk) {
        // Offset 4 is the "version made by" field only if dirEntry really holds a central record,
        // hence the signature test. The high byte is the host system: 0x0014 gives 0, MS-DOS,
        // while 0x0314 gives 3, Unix.
        if (load32le(m_walk->dirEntry) == ZipFormat::kCentralSignature)
            rule.madeByDos = (load16le(m_walk->dirEntry + 4) >> 8) == ZipFormat::kHostMsDos;
        // A name set on the entry since the archive was opened is a new name, so the source's
        // encoding no longer speaks for it.
        rule.carriedOver = !m_fileName;
        // The general purpose flags sit at offset 6 of a local header and offset 8 of a central
        // one. The UTF-8 bit in either of them is enough.
        rule.cameAsUtf8 = ((load16le(m_walk->localHeader + 6) | load16le(m_walk->dirEntry + 8)) &
                           ZipFormat::kFlagUtf8) != 0;
    }
    return rule;
}

// Picks the writer by kind and undoes a failed attempt. The mapped and file writers put out a
// header, then the data, and end in finishLocal, which moves offset past the record; memory
// entries leave all of that to m_alt. A true result does not prove that a record exists: a kNone
// entry, or a directory whose path is discarded, succeeds with offset unmoved.
bool ClsZipEntry2::writeLocal(Output *out, uint64_t &offset, ProgressMonitor *progress,
                              LogBase &log, uint64_t &compressedSize, uint32_t &crc,
                              MemoryDataPool *pool, int codePage, bool &sourceMissing) {
    check();
    // Cleared before the first return, so an entry that writes nothing reports zeros and not the
    // caller's old values.
    compressedSize = 0;
    crc = 0;
    sourceMissing = false;
    if (m_kind == kNone)
        return true;
    if (out == nullptr) {
        log.logError("NULL output in zipEntry");
        return false;
    }
    // Kept because a writer may fail after its header or part of its data is already out.
    const uint64_t start = offset;
    bool ok = false;
    switch (m_kind) {
    case kMapped:
        ok = writeLocalMapped(*out, offset, progress, log, compressedSize, crc, pool, codePage);
        break;
    case kFile:
        ok = writeLocalFile(*out, offset, progress, log, compressedSize, crc, codePage,
                            sourceMissing);
        break;
    default:
        ok = writeLocalMemory(*out, offset, progress, log, compressedSize, crc, codePage);
        break;
    }
    if (!ok) {
        // The next entry goes where this one began; the archive writer cuts off what is left.
        setWritten(false);
        offset = start;
        // seek64 takes the position as low and high halves: a start of 0x100000010 is passed as
        // 0x10 and 1.
        out->seek64(static_cast<uint32_t>(start), static_cast<uint32_t>(start >> 32));
        compressedSize = 0;
        crc = 0;
    }
    return ok;
}

// Used by writeLocalMapped for data that needs no change. It relies on m_walk being set, which
// that method has checked, and it computes no CRC: the caller takes CRC and sizes from the stored
// records.
bool ClsZipEntry2::copyStoredBytes(Output &out, MemoryData &view, ProgressMonitor *progress,
                                   LogBase &log) {
    uint64_t left = m_walk->getCompressedSize();
    uint64_t pos = m_walk->dataPos;
    // An entry of 2,621,440 bytes goes out as two pieces of 1,048,576 and one of 524,288. With no
    // stored bytes the loop is skipped and the copy succeeds.
    while (left > 0) {
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(left, kCopyChunk));
        const unsigned char *bytes = view.getData(static_cast<uint32_t>(pos), n);
        if (bytes == nullptr) {
            log.logError("Failed to access compressed data (1)");
            return false;
        }
        // A short write counts as a failure, and writeLocal then goes back to the start of the
        // entry.
        if (out.write(bytes, 1, n) != n) {
            log.logError("Failed to write Zip archive data");
            return false;
        }
        pos += n;
        left -= n;
        if (progress != nullptr) {
            bool abort = false;
            progress->consumeProgress64(n, &abort);
        }
    }
    return true;
}

// Writes an entry of an opened archive in one of two ways: the stored bytes are copied, or they
// are decoded and encoded again by the pipeline. Whatever can be refused from the records alone is
// refused before the header goes out, so those failures leave nothing in the output.
bool ClsZipEntry2::writeLocalMapped(Output &out, uint64_t &offset, ProgressMonitor *progress,
                                    LogBase &log, uint64_t &compressedSize, uint32_t &crc,
                                    MemoryDataPool *pool, int codePage) {
    // Cleared first, so each early return leaves the entry marked as not written. Only finishLocal
    // sets it again.
    setWritten(false);
    if (m_zip == nullptr || !m_walk) {
        log.logError("Internal Error: cannot write mapped entry");
        return false;
    }
    m_cache.reset();
    // An archive held in memory is read from its image. Otherwise the pool supplies a view of the
    // file at the opened path, so without a pool such an entry cannot be written.
    MemoryData *view = m_zip->getMemoryImage();
    if (view == nullptr && pool != nullptr)
        view = pool->getMemoryData(m_zip->getOpenedPathUtf8(), &log);
    if (view == nullptr) {
        log.logError("Failed to access data to write mapped Zip entry.");
        return false;
    }
    ZipLocalHeader stored;
    if (!stored.parse(m_walk->localHeader)) {
        log.logError("Internal Error: cannot write mapped entry");
        return false;
    }
    const StoredData src = describeStoredData(*m_walk);
    const bool directory = isDirectory();
    // Data whose records disagree is not written on as if it were the entry's.
    if (!directory && !storedRecordsAgree(*m_walk, log))
        return false;
    // Judged by the plain size: an empty file stored with deflate still has 2 compressed bytes,
    // yet counts as empty.
    const bool empty = directory || src.uncompressedSize == 0;

    // These parameters say how the entry is to be written. Those for reading the source come from
    // m_zip->getCryptParams() further down, so an entry can change its password or cipher on the
    // way.
    ZipCryptParams cp;
    getCryptParams(cp);
    // WinZip AES also covers empty files, while the other two ciphers need data to work on.
    // Directories are not encrypted in any of the three cases.
    const bool aes = cp.encryption == kWinZipAes && !directory;
    const bool own = isOwnCipher(cp.encryption) && !empty;
    const bool traditional = cp.traditionalEncryption() && !empty;

    // The method written: 99 becomes the deflate it stands for; encryption other than WinZip
    // AES always deflates, and so does WinZip AES over compressed data, which the pipeline can
    // only re-encode from the plain bytes. Data that needs no change is copied as it is, empty
    // or not; other empty entries and directories are stored.
    uint16_t method =
        m_method == ZipFormat::kMethodWinZipAes ? ZipFormat::kMethodDeflated : m_method;
    // A deflated source with m_method 0 and WinZip AES is therefore written as deflate, while a
    // stored source under WinZip AES keeps the method the entry asks for.
    if (traditional || own || (aes && src.method != ZipFormat::kMethodStored))
        method = ZipFormat::kMethodDeflated;
    // A plain deflated source with m_method 8 and no encryption is copied. With m_method 0 it has
    // to be inflated, and an encrypted source takes the pipeline even if the same cipher is wanted
    // again.
    const bool unchanged =
        !directory && !src.encrypted() && !aes && !own && !traditional && method == src.method;
    // Storing an entry merely because it is empty leaves m_method alone; in other cases the method
    // really used becomes the entry's method.
    if (empty && !unchanged)
        method = ZipFormat::kMethodStored;
    else
        m_method = static_cast<uint8_t>(method);
    // Copied data is exempt, so an entry whose method the pipeline cannot decode can still be
    // carried over as it is.
    if (!empty && !unchanged && (!pipelineDecodable(src.method) || !pipelineDecodable(method))) {
        log.logError("Cannot re-encode entry data of this compression method");
        log.logDataInt("compressionMethod", src.method);
        return false;
    }

    StringBuffer name;
    storedName(false, name);
    if (name.getSize() == 0) {
        // Readers take a record without a name for a damaged archive.
        log.logError("No filename while writing mapped Zip entry");
        return false;
    }
    DataBuffer nameData;
    const ZipNameRule rule = nameRule(codePage);
    // Fills nameData with the bytes to write and tells whether they are UTF-8. Both the flags and
    // the extra field depend on that answer, so this comes before the header is filled in.
    const bool utf8Name = ZipNames::writtenNameBytes(name, rule, nameData);

    ZipLocalHeader header;
    const bool dataCompressed = method == ZipFormat::kMethodDeflated;
    // Data copied as it is keeps what it needs; re-encoded data needs what it now is.
    const uint16_t needed = (dataCompressed || aes || traditional)
                                ? ZipFormat::kVersionNeeded
                                : ZipFormat::kVersionNeededDirectory;
    header.versionNeeded = unchanged ? std::max(stored.versionNeeded, needed) : needed;
    header.bitFlags = localFlags(stored.bitFlags, unchanged, aes || traditional, utf8Name);
    // With WinZip AES the header says 99 and the real method travels in the AE extra field.
    header.compressionMethod = aes ? ZipFormat::kMethodWinZipAes : method;
    header.modTime = stored.modTime;
    header.modDate = stored.modDate;
    const uint8_t strength = ZipFormat::aesStrengthForKeyLength(cp.keyLength);
    const DataBuffer extra =
        localExtraField(aes, own, strength, method, name, nameData, rule, utf8Name);

    // The writer keeps its own position from here on; the caller's offset moves only in
    // finishLocal, after everything has succeeded.
    ZipRecordWriter writer(out, offset);
    uint64_t headerOffset = 0;
    // The CRC and sizes of the output are not known yet. headerOffset remembers where the header
    // begins so that finishLocal can return to it.
    if (!writer.writeLocalHeader(header, nameData.getData2(), nameData.getSize(), extra.getData2(),
                                 extra.getSize(), headerOffset, log))
        return false;

    // These stay 0 for a directory, or for an empty entry that is neither copied nor encrypted
    // with WinZip AES, as no data follows its header.
    uint32_t crcOut = 0;
    uint64_t written = 0;
    uint64_t plainSize = 0;
    if (unchanged) {
        if (!copyStoredBytes(out, *view, progress, log))
            return false;
        crcOut = src.crc;
        written = src.compressedSize;
        plainSize = src.uncompressedSize;
    } else if (!empty || aes) {
        ZipPipeline pipeline;
        pipeline.setLevel(m_level);
        pipeline.setProgressMonitor(progress);
        if (!empty) {
            const unsigned char *bytes = nullptr;
            if (src.compressedSize > 0) {
                // Unlike copyStoredBytes, this asks for all the compressed data at once, because
                // the pipeline takes its source as one block. A stored size of 0 skips the
                // request, so that null pointer is not mistaken for a failed access.
                bytes = view->getData(m_walk->dataPos, static_cast<uint32_t>(src.compressedSize));
                if (bytes == nullptr) {
                    log.logError("Failed to access compressed data (1)");
                    return false;
                }
            }
            pipeline.setSourceData(bytes, static_cast<uint32_t>(src.compressedSize));
            // Own-cipher data counts as compressed whatever method its header names, which matches
            // the writing side, where own ciphers always deflate.
            pipeline.setSourceCompressed(src.method == ZipFormat::kMethodDeflated || src.ownCipher);
            const ZipCryptParams &openedWith = m_zip->getCryptParams();
            pipeline.setSourcePassword(openedWith.password.getString());
            if (src.aes || src.ownCipher) {
                pipeline.setSourceEncrypted(true);
                pipeline.setSourceEncryption(src.aes ? kWinZipAes : src.ownKind, src.keyLength);
            }
            if (src.traditional) {
                // Date in the high half, time in the low half: 0x5A21 and 0x6000 give 0x5A216000.
                // Traditional encryption checks a password against the CRC or, if the entry has a
                // data descriptor, against the time, so the stored values are passed and not new
                // ones.
                const uint32_t dosDateTime =
                    static_cast<uint32_t>(stored.modDate) << 16 | stored.modTime;
                pipeline.setSourcePwdProtect(true, src.crc, dosDateTime,
                                             m_walk->hasDataDescriptor());
            }
        } else {
            // Only WinZip AES brings an empty entry here. Its output still holds a salt, a
            // password check value and an authentication code, so the pipeline must run even
            // without data.
            pipeline.setSourceData(nullptr, 0);
        }
        pipeline.setCompressOutput(dataCompressed);
        pipeline.assign(cp);
        // This has to follow assign, which brings in the encryption settings of cp.
        if (!aes && !own && !traditional) {
            pipeline.encryption = ZipCryptParams::kNone;
            pipeline.passwordProtect = 0;
        }
        // Compressed data written plain leaves the pipeline through its inflate stage, which
        // counts nothing: the CRC and size come from what passes.
        const bool inflatesOnly =
            !empty && !dataCompressed && src.method != 0 && !src.traditional && !src.ownCipher;
        // Passes the bytes on to out while counting them. No cipher is at work in this case, since
        // encrypting a compressed source forces deflate above, so a 100-byte deflated source
        // holding 300 plain bytes gives 300 for both sizes.
        CrcCountingOutput counting(out);
        pipeline.setOutput(inflatesOnly ? static_cast<Output *>(&counting) : &out);
        uint32_t pipelineCrc = 0;
        if (!pipeline.run(pipelineCrc, &log)) {
            log.logError("Failed to write the entry data");
            return false;
        }
        written = inflatesOnly ? counting.count() : pipeline.getCompressedSize();
        plainSize = inflatesOnly ? counting.count() : pipeline.getUncompressedSize();
        // WinZip AES is recorded with CRC 0, as AE-2 has it, where the authentication code vouches
        // for the data instead.
        crcOut = aes ? 0 : inflatesOnly ? counting.crc() : pipelineCrc;
        // Re-encoded data must still be the entry's: the plain CRC-32 and size are known unless
        // the output is WinZip AES or an own cipher, the stored CRC unless the source is AE-2
        // (CRC 0) or an own cipher (the CRC of the encrypted layer).
        if (!empty && !own && plainSize != src.uncompressedSize) {
            log.logError("The entry's data does not have its stored size");
            log.logData("storedSize", std::to_string(src.uncompressedSize).c_str());
            log.logData("dataSize", std::to_string(plainSize).c_str());
            return false;
        }
        // An AES source with a non-zero CRC, as AE-1 writes it, is still compared.
        const bool storedCrcKnown = !src.ownCipher && !(src.aes && src.crc == 0);
        if (!empty && !aes && !own && storedCrcKnown && crcOut != src.crc) {
            log.logError("The entry's data does not match its stored CRC-32");
            return false;
        }
    }
    ZipEntryCache facts;
    facts.time = stored.modTime;
    facts.date = stored.modDate;
    facts.compressedSize = written;
    facts.uncompressedSize = plainSize;
    facts.crc32 = crcOut;
    facts.aesStrength = aes ? strength : 0;
    // The inner method is kept separately because the cached method is the header's, which is 99
    // for WinZip AES.
    facts.aesMethod = method;
    return finishLocal(writer, header, headerOffset, nameData.getSize(), extra.getSize(),
                       own ? &cp : nullptr, facts, log, offset, compressedSize, crc);
}

// Writes an entry read from disk. File information, size and date are settled first, then the name
// and the open file, and only then does the header go out, so a missing or unreadable file is
// noticed while the output is still untouched.
bool ClsZipEntry2::writeLocalFile(Output &out, uint64_t &offset, ProgressMonitor *progress,
                                  LogBase &log, uint64_t &compressedSize, uint32_t &crc,
                                  int codePage, bool &sourceMissing) {
    if (!m_file) {
        log.logError("Internal Error: Full filename is missing for file entry.");
        return false;
    }
    setWritten(false);
    m_cache.reset();
    if (m_zip == nullptr) {
        log.logError("Failed to Zip: reason = 1 (no back ref)");
        return false;
    }
    // A file entry must have its own name; the fallback to an opened archive's name in storedName
    // is not accepted here.
    if (!m_fileName) {
        log.logError("Failed to Zip: reason = 2");
        return false;
    }
    if (m_fileName->getSize() == 0) {
        log.logError("Failed to Zip: reason = 3");
        return false;
    }
    const char *path = m_file->path.getString();
    if (m_file->path.getSize() == 0) {
        log.logError("Failed to Zip: reason = 5");
        return false;
    }

    ZipCryptParams cp;
    getCryptParams(cp);
    // Encryption of any kind overrides the method and level chosen for the entry, and the change
    // stays on the entry. An empty file or a directory may still go back to stored below.
    if (cp.encryption != ZipCryptParams::kNone) {
        m_method = ZipFormat::kMethodDeflated;
        m_level = 6;
    }
    // The descriptor the record is read from is the one the data is read through.
    FileInfo info;
    platform::File source;
    if (!info.loadFileInfoUtf8(path, &log, source)) {
        // Lets the caller tell a file that no longer exists from one that could not be read for
        // another reason.
        sourceMissing = info.m_doesNotExist;
        log.logError("Failed to obtain file information");
        log.logData("filename", m_fileName->getString());
        log.logData("path", path);
        return false;
    }
    // The size comes in two 32-bit halves: high 1 and low 5 make 4,294,967,301. It is checked
    // before anything is written.
    const uint64_t size = uint64_t{info.m_sizeHigh} << 32 | info.m_sizeLow;
    if (!ZipFormat::checkSize(size, "uncompressedSize", log))
        return false;

    // The constant is 0x0021: year 0 counted from 1980, month 1 from bit 5 up, day 1 in the low
    // five bits.
    uint16_t dosDate = kEarliestDosDate;
    uint16_t dosTime = 0;
    // A date set on the entry wins over the file's own, and 0 means none was set. If the set date
    // cannot be converted, the earliest DOS date above stays in place.
    if (m_file->dateTime != 0) {
        platform::SystemTime t;
        const double date = m_file->dateTime;
        if (DateParser::variantToSystemTime(&date, &t))
            FileInfo::systemTimeToDosDateTime(t, &dosDate, &dosTime);
    } else if (!info.getDosDateTime(&dosDate, &dosTime)) {
        // Before 1980 (or after 2107) a DOS time cannot say when: the earliest one stands in.
        dosDate = kEarliestDosDate;
        dosTime = 0;
    }
    // Has to come before storedName, which asks isDirectory when it builds the name.
    if (info.m_isDirectory || (info.m_attributes & 0x10) != 0)
        setDirectory(true);
    const bool directory = isDirectory();
    // A success without a record: the written mark stays false, m_cache stays empty and offset
    // does not move.
    if (directory && m_zip->get_DiscardPaths())
        return true;

    StringBuffer name;
    storedName(true, name);
    // The file is opened here only if loading its information did not already leave it open. A
    // directory needs no open file.
    if (!directory && !source.isOpen()) {
        source = FileSys::openForReadingUtf8(path, &log);
        if (!source.isOpen()) {
            log.logError("Open failure #1");
            return false;
        }
    }
    DataBuffer nameData;
    const ZipNameRule rule = nameRule(codePage);
    const bool utf8Name = ZipNames::writtenNameBytes(name, rule, nameData);

    const bool empty = size == 0;
    const bool aes = cp.encryption == kWinZipAes && !directory;
    const bool own = isOwnCipher(cp.encryption) && !directory && !empty;
    const bool traditional = cp.traditionalEncryption() && !directory && !empty;
    if (directory || (empty && !aes))
        m_method = ZipFormat::kMethodStored;

    ZipLocalHeader header;
    header.versionNeeded =
        directory ? ZipFormat::kVersionNeededDirectory : ZipFormat::kVersionNeeded;
    header.bitFlags = static_cast<uint16_t>(((aes || traditional) ? ZipFormat::kFlagEncrypted : 0) |
                                            (utf8Name ? ZipFormat::kFlagUtf8 : 0));
    header.compressionMethod = aes ? ZipFormat::kMethodWinZipAes : m_method;
    header.modTime = dosTime;
    header.modDate = dosDate;
    // A first value only. finishLocal replaces it with what the pipeline counted, so a file that
    // changed size in the meantime is recorded by what was actually read.
    header.uncompressedSize = size;
    const uint8_t strength = ZipFormat::aesStrengthForKeyLength(cp.keyLength);
    // An empty file under WinZip AES still has m_method set to deflate at this point; its AE field
    // names stored instead.
    const uint16_t innerMethod = empty ? ZipFormat::kMethodStored : m_method;
    const DataBuffer extra =
        localExtraField(aes, own, strength, innerMethod, name, nameData, rule, utf8Name);

    ZipRecordWriter writer(out, offset);
    uint64_t headerOffset = 0;
    if (!writer.writeLocalHeader(header, nameData.getData2(), nameData.getSize(), extra.getData2(),
                                 extra.getSize(), headerOffset, log))
        return false;

    uint32_t crcOut = 0;
    uint64_t written = 0;
    uint64_t plainSize = 0;
    if (!directory && (!empty || aes)) {
        ZipPipeline pipeline;
        pipeline.setLevel(m_level);
        pipeline.setProgressMonitor(progress);
        pipeline.setSourceEncrypted(false);
        pipeline.setOutput(&out);
        pipeline.setSourceFile(path);
        // Hands the open file over to the pipeline; source must not be used after this.
        pipeline.setSourceOpenFile(std::move(source));
        if (empty)
            pipeline.setSourceEmpty();
        pipeline.setSourceCompressed(false);
        pipeline.setCompressOutput(m_method != ZipFormat::kMethodStored);
        pipeline.assign(cp);
        if (!pipeline.run(crcOut, &log)) {
            log.logError("Failed to write the entry data");
            log.logData("filename", m_fileName->getString());
            return false;
        }
        if (aes)
            crcOut = 0;
        written = pipeline.getCompressedSize();
        plainSize = pipeline.getUncompressedSize();
    }
    ZipEntryCache facts;
    facts.time = dosTime;
    facts.date = dosDate;
    facts.compressedSize = written;
    facts.uncompressedSize = plainSize;
    facts.attributes = info.m_attributes;
    facts.crc32 = crcOut;
    facts.aesStrength = aes ? strength : 0;
    facts.aesMethod = innerMethod;
    return finishLocal(writer, header, headerOffset, nameData.getSize(), extra.getSize(),
                       own ? &cp : nullptr, facts, log, offset, compressedSize, crc);
}

// Completes a record whose header and data are already out. The order matters: the writer learns
// the data length, the header is rewritten, and only then are the cache, the results and the
// written mark set. nameLength and extraLength must be those of the first header, or the rewritten
// one would point readers to the wrong start of the data.
bool ClsZipEntry2::finishLocal(ZipRecordWriter &writer, ZipLocalHeader &header,
                               uint64_t headerOffset, uint32_t nameLength, uint32_t extraLength,
                               const ZipCryptParams *ownCipher, const ZipEntryCache &facts,
                               LogBase &log, uint64_t &offset, uint64_t &compressedSize,
                               uint32_t &crc) {
    // The data went directly to the output and not through the writer, so the writer has to be
    // told how far it reaches before it can give the offset of the next entry.
    if (!writer.noteDataWritten(facts.compressedSize, log))
        return false;
    header.crc32 = facts.crc32;
    header.compressedSize = facts.compressedSize;
    header.uncompressedSize = facts.uncompressedSize;
    header.fileNameLen = nameLength;
    header.extraFieldLen = extraLength;
    // Stays empty unless an own cipher is used. The AE and Unicode Path fields were complete when
    // first written, so null is passed for them.
    DataBuffer field;
    if (ownCipher != nullptr)
        field = ownCipherField(*ownCipher);
    if (!writer.rewriteLocalHeader(headerOffset, header, ownCipher ? field.getData2() : nullptr,
                                   field.getSize(), log))
        return false;

    // Filled only after the rewrite has succeeded. As both callers reset it at the start, a failed
    // attempt leaves no facts behind.
    m_cache = std::make_unique<ZipEntryCache>();
    *m_cache = facts;
    m_cache->localHeaderOffset = headerOffset;
    m_cache->versionNeeded = header.versionNeeded;
    m_cache->bitFlags = header.bitFlags;
    m_cache->method = header.compressionMethod;
    // Now just past the data, where the next local header begins.
    offset = writer.offset();
    compressedSize = facts.compressedSize;
    crc = facts.crc32;
    setWritten(true);
    return true;
}

// Leaves header, data and encryption to m_alt, so neither finishLocal nor m_cache takes part. The
// entry only supplies the stored name, method, level and encryption parameters.
bool ClsZipEntry2::writeLocalMemory(Output &out, uint64_t &offset, ProgressMonitor *progress,
                                    LogBase &log, uint64_t &compressedSize, uint32_t &crc,
                                    int codePage) {
    if (!m_fileName) {
        log.logError("No filename while writing Zip data file entry");
        return false;
    }
    if (!m_alt) {
        log.logError("No data object while writing Zip data file entry");
        return false;
    }
    StringBuffer name;
    storedName(false, name);
    ZipCryptParams cp;
    getCryptParams(cp);
    const bool ok = m_alt->writeLocal(&out, offset, name.getString(), m_method, m_level, progress,
                                      &log, cp, codePage);
    // On failure the zeros set by writeLocal remain, and offset is put back there.
    if (ok) {
        compressedSize = m_alt->getCompressedSize();
        crc = m_alt->getCrc();
    }
    // A memory entry is listed in the central directory exactly when this pass wrote it.
    setWritten(ok);
    return ok;
}

} // namespace vantrel
