/*
 * Wraps an archive and its entry registry so that a test can fill, write, open and list a Zip in a
 * few calls. The constructor ties the two objects together, and the adding helpers enter every new
 * entry in both. Archives travel as file paths or as byte strings, so a test can write with one
 * object and read with another.
 */
#pragma once
#include "compress/zip/ZipCallback.h"
#include "compress/zip/ZipSystem.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/text/XString.h"
#include "include/compress/ClsZip2.h"
#include "include/compress/ClsZipEntry2.h"
#include "tests/support/BufferHelpers.h"
#include "tests/support/LogText.h"

#include <string>
#include <vector>

namespace vantrel::test {

inline XString xs(const std::string &utf8) {
    XString x;
    x.setFromUtf8(utf8.c_str());
    return x;
}

// An archive object on a registry of its own, as the Zip facade holds one, with helpers that
// add entries the way the adding operations do (listed and registered).
class ArchiveObject {
public:
    // The reference taken here is the one the destructor releases; m_zip is not deleted
    // separately, so it must not be used once this object is gone.
    ArchiveObject() : m_system(new ZipSystem()) {
        m_system->addRef();
        m_zip = new ClsZip2(m_system);
        m_system->addZip(m_zip);
    }
    ~ArchiveObject() { m_system->release(); }
    ArchiveObject(const ArchiveObject &) = delete;
    ArchiveObject &operator=(const ArchiveObject &) = delete;

    ClsZip2 &zip() { return *m_zip; }
    ClsZip2 *operator->() { return m_zip; }
    ZipSystem &system() { return *m_system; }

    ClsZipEntry2 *addFile(const std::string &name, const std::string &path) {
        return add(ClsZipEntry2::createFileEntry(m_zip, name.c_str(), path.c_str()));
    }
    // The data goes in with its length, so zero bytes in it do not end it, while the name ends at
    // its first zero byte.
    ClsZipEntry2 *addData(const std::string &name, const std::string &data) {
        return add(ClsZipEntry2::createMemoryEntry(m_zip, name.c_str(), data.data(),
                                                   static_cast<uint32_t>(data.size())));
    }

    bool open(const std::string &path) {
        XString p = xs(path);
        return m_zip->OpenZip(p);
    }
    bool openMemory(const std::string &bytes) {
        return m_zip->OpenFromMemory(bytes.data(), static_cast<uint32_t>(bytes.size()));
    }
    // Writes to `path` (FileName) and reopens.
    bool writeTo(const std::string &path, ZipCallback *sink = nullptr) {
        XString p = xs(path);
        m_zip->put_FileName(p);
        return m_zip->WriteZip(sink);
    }
    // The bytes are returned even when writing failed; pass ok to tell a failure from a real
    // result.
    std::string toMemory(bool *ok = nullptr) {
        DataBuffer out;
        const bool written = m_zip->WriteToMemory(out);
        if (ok != nullptr)
            *ok = written;
        return bytesOf(out);
    }
    std::string log() { return logText(*m_zip); }

    // Names come in the archive's own index order, so tests can compare the order as well.
    std::vector<std::string> names() {
        std::vector<std::string> out;
        for (int i = 0; i < m_zip->get_NumEntries(); ++i) {
            StringBuffer name;
            m_zip->entryAt(i)->get_FileName(name);
            out.push_back(name.getString());
        }
        return out;
    }

private:
    // A null entry from a failed creation is passed on unlisted, so the caller can check the
    // result.
    ClsZipEntry2 *add(ClsZipEntry2 *entry) {
        if (entry != nullptr) {
            m_zip->addEntryObject(entry);
            m_system->addEntry(entry);
        }
        return entry;
    }

    ZipSystem *m_system;
    ClsZip2 *m_zip;
};

} // namespace vantrel::test
