// Distinguished names in the text forms of CertNameToStrA (X.500 keys as in its key table,
// RFC 5280 attribute types).
#include "platform/certs/CertHandles.h"

#include <openssl/asn1.h>
#include <openssl/objects.h>

#include <cstring>

namespace vantrel::platform {

namespace {

struct X500Key {
    const char *oid;
    const char *key;
};

// The first key CertStrToName accepts for each attribute type; CertNameToStrA writes that one.
const X500Key kKeys[] = {
    {"2.5.4.3", "CN"},
    {"2.5.4.7", "L"},
    {"2.5.4.10", "O"},
    {"2.5.4.11", "OU"},
    {"1.2.840.113549.1.9.1", "E"},
    {"2.5.4.6", "C"},
    {"2.5.4.8", "S"},
    {"2.5.4.9", "STREET"},
    {"2.5.4.12", "T"},
    {"2.5.4.42", "G"},
    {"2.5.4.43", "I"},
    {"2.5.4.4", "SN"},
    {"0.9.2342.19200300.100.1.25", "DC"},
    {"2.5.4.5", "SERIALNUMBER"},
    {"2.5.4.13", "Description"},
    {"2.5.4.17", "PostalCode"},
    {"2.5.4.18", "POBox"},
    {"2.5.4.20", "Phone"},
    {"2.5.4.24", "X21Address"},
    {"2.5.4.46", "dnQualifier"},
};

std::string dottedOid(const ASN1_OBJECT *obj) {
    char buf[256];
    int n = OBJ_obj2txt(buf, sizeof buf, obj, 1);
    if (n <= 0)
        return {};
    if (static_cast<size_t>(n) < sizeof buf)
        return std::string(buf, static_cast<size_t>(n));
    std::string big(static_cast<size_t>(n) + 1, '\0');
    OBJ_obj2txt(big.data(), n + 1, obj, 1);
    big.resize(static_cast<size_t>(n));
    return big;
}

bool isTextType(int type) {
    switch (type) {
    case V_ASN1_UTF8STRING:
    case V_ASN1_PRINTABLESTRING:
    case V_ASN1_IA5STRING:
    case V_ASN1_T61STRING:
    case V_ASN1_BMPSTRING:
    case V_ASN1_UNIVERSALSTRING:
    case V_ASN1_VISIBLESTRING:
    case V_ASN1_NUMERICSTRING:
    case V_ASN1_VIDEOTEXSTRING:
    case V_ASN1_GRAPHICSTRING:
    case V_ASN1_GENERALSTRING:
        return true;
    default:
        return false;
    }
}

// The value as text: character strings in UTF-8, anything else as "#" and the hexadecimal
// digits of its encoding.
std::string valueText(const ASN1_STRING *value, bool &encoded) {
    encoded = false;
    if (!value)
        return {};
    const int type = ASN1_STRING_type(value);
    if (isTextType(type)) {
        unsigned char *utf8 = nullptr;
        int n = ASN1_STRING_to_UTF8(&utf8, value);
        if (n >= 0) {
            std::string out(reinterpret_cast<const char *>(utf8), static_cast<size_t>(n));
            OPENSSL_free(utf8);
            return out;
        }
    }
    encoded = true;
    ASN1_TYPE *any = ASN1_TYPE_new();
    std::string out = "#";
    if (any) {
        ASN1_STRING *copy = ASN1_STRING_dup(value);
        if (copy) {
            ASN1_TYPE_set(any, type, copy);
            unsigned char *der = nullptr;
            int n = i2d_ASN1_TYPE(any, &der);
            static const char kHex[] = "0123456789ABCDEF";
            for (int i = 0; i < n; ++i) {
                out.push_back(kHex[der[i] >> 4]);
                out.push_back(kHex[der[i] & 15]);
            }
            OPENSSL_free(der);
        }
        ASN1_TYPE_free(any);
    }
    return out;
}

// CertNameToStrA quotes a value with a blank at either end or holding one of , + = " < > # ;
// or a line break; a quotation mark inside is doubled.
std::string quoted(const std::string &value) {
    bool quote = !value.empty() && (value.front() == ' ' || value.back() == ' ');
    for (char c : value)
        quote = quote || std::strchr(",+=\"<>#;\r\n", c) != nullptr;
    if (!quote)
        return value;
    std::string out = "\"";
    for (char c : value) {
        out.push_back(c);
        if (c == '"')
            out.push_back('"');
    }
    out.push_back('"');
    return out;
}

} // namespace

std::string nameToStr(const X509_NAME *name, uint32_t type) {
    std::string out;
    if (!name)
        return out;
    const int count = X509_NAME_entry_count(name);
    int previousSet = -1;
    for (int i = 0; i < count; ++i) {
        const X509_NAME_ENTRY *entry = X509_NAME_get_entry(name, i);
        const int set = X509_NAME_ENTRY_set(entry);
        if (i > 0)
            out += set == previousSet ? " + " : ", ";
        previousSet = set;
        const std::string oid = dottedOid(X509_NAME_ENTRY_get_object(entry));
        if (type == CERT_X500_NAME_STR || type == CERT_OID_NAME_STR) {
            const char *key = nullptr;
            if (type == CERT_X500_NAME_STR)
                for (const X500Key &k : kKeys)
                    if (oid == k.oid)
                        key = k.key;
            if (key)
                out += key;
            else
                out += (type == CERT_X500_NAME_STR ? "OID." : "") + oid;
            out += "=";
        }
        bool encoded = false;
        std::string value = valueText(X509_NAME_ENTRY_get_data(entry), encoded);
        out += encoded ? value : quoted(value);
    }
    return out;
}

} // namespace vantrel::platform
