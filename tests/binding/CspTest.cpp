/*
 * Checks the provider class against a catalogue file and then through its public members alone.
 * The file is parsed into a map from provider name to algorithms in file order, and the first test
 * selects each provider in turn and walks its list, comparing names, sizes and identifiers by
 * position. The order of lines in the data file therefore matters. The second test covers the
 * defaults and what happens when the provider is unknown.
 */
#include <Vantrel/Csp.h>

#include "tests/support/CertFixtures.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Entry {
    int algId;
    int bits;
    std::string cls;
    std::string name;
};

// provider -> its algorithms in order, from tests/data/crypto/provider-catalogue.txt.
std::map<std::string, std::vector<Entry>> catalogue() {
    std::map<std::string, std::vector<Entry>> out;
    std::istringstream in(
        vantrel::test::readFileBytes(vantrel::test::dataPath("crypto/provider-catalogue.txt")));
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::vector<std::string> f;
        std::istringstream fields(line);
        std::string part;
        // An empty last field yields no part, so a line ending in '|' after four fields counts as
        // four and is skipped below.
        while (std::getline(fields, part, '|'))
            f.push_back(part);
        // Fields are provider, id, bits, class and name. The id is hexadecimal and the bits are
        // decimal, so "10" means 16 in the second field but 10 in the third. Lines with another
        // number of fields are ignored, while a non-numeric id or size makes std::stoi throw.
        if (f.size() == 5)
            out[f[0]].push_back({std::stoi(f[1], nullptr, 16), std::stoi(f[2]), f[3], f[4]});
    }
    return out;
}

} // namespace

TEST(Csp, ListsTheCommittedCatalogue) {
    vantrel::test::CryptoRoots roots;
    const auto providers = catalogue();
    // Stops the test here if the catalogue is missing or short, since an empty map would let the
    // loop pass without checking anything.
    ASSERT_EQ(providers.size(), 4u);
    for (const auto &[provider, entries] : providers) {
        SCOPED_TRACE(provider);
        Vantrel::Csp csp;
        csp.put_ProviderName(provider);
        EXPECT_EQ(csp.get_ProviderType(), 1);
        std::map<std::string, int> counts;
        for (const Entry &e : entries) {
            SCOPED_TRACE(e.name);
            // The getters count within one class, not over the whole list. Entries of class
            // encrypt, hash, encrypt get the indexes 0, 0, 1, and after the loop the counters hold
            // the totals expected from the get_Num members.
            const int index = counts[e.cls]++;
            Vantrel::String name;
            int bits = -1;
            if (e.cls == "encrypt") {
                name = csp.GetEncryptionAlgorithm(index);
                bits = csp.GetEncryptionNumBits(index);
                // Selecting by name returns the key size, and the id read next must belong to the
                // algorithm just selected. Doing this between the listing calls also shows that
                // selection does not disturb the list.
                EXPECT_EQ(csp.SetEncryptAlgorithm(e.name), e.bits);
                EXPECT_EQ(csp.get_EncryptAlgorithmID(), e.algId);
                EXPECT_TRUE(csp.HasEncryptAlgorithm(e.name, e.bits));
            } else if (e.cls == "hash") {
                name = csp.GetHashAlgorithm(index);
                bits = csp.GetHashNumBits(index);
                EXPECT_EQ(csp.SetHashAlgorithm(e.name), e.bits);
                EXPECT_EQ(csp.get_HashAlgorithmID(), e.algId);
                EXPECT_EQ(csp.get_HashAlgorithm().utf8(), e.name);
            } else if (e.cls == "keyexchange") {
                name = csp.GetKeyExchangeAlgorithm(index);
                bits = csp.GetKeyExchangeNumBits(index);
            } else {
                // Every class other than the three above is treated as a signature.
                name = csp.GetSignatureAlgorithm(index);
                bits = csp.GetSignatureNumBits(index);
            }
            EXPECT_EQ(name.utf8(), e.name);
            EXPECT_EQ(bits, e.bits);
        }
        EXPECT_EQ(csp.get_NumEncryptAlgorithms(), counts["encrypt"]);
        EXPECT_EQ(csp.get_NumHashAlgorithms(), counts["hash"]);
        EXPECT_EQ(csp.get_NumKeyExchangeAlgorithms(), counts["keyexchange"]);
        EXPECT_EQ(csp.get_NumSignatureAlgorithms(), counts["signature"]);
        // The index one past the end gives an empty string.
        EXPECT_EQ(csp.GetEncryptionAlgorithm(counts["encrypt"]).utf8(), "");
        EXPECT_EQ(csp.get_ProviderName().utf8(), provider);
    }
}

TEST(Csp, PublicMembersReachTheProvider) {
    vantrel::test::CryptoRoots roots;
    Vantrel::Csp csp;
    EXPECT_EQ(csp.get_ProviderName().utf8(), "Microsoft Enhanced Cryptographic Provider v1.0");
    csp.put_KeyContainerName("keys");
    EXPECT_EQ(csp.get_KeyContainerName().utf8(), "keys");
    ASSERT_TRUE(csp.Initialize());
    EXPECT_EQ(csp.get_HashAlgorithm().utf8(), "SHA-1");
    EXPECT_EQ(csp.get_HashNumBits(), 160);
    EXPECT_EQ(csp.get_EncryptAlgorithm().utf8(), "RC2");
    // Naming a container and initialising adds nothing to the list, which is still an object with
    // zero entries and not null.
    EXPECT_EQ(csp.get_NumKeyContainers(), 0);
    std::unique_ptr<Vantrel::StringArray> names = csp.GetKeyContainerNames();
    ASSERT_TRUE(names);
    EXPECT_EQ(names->get_Count(), 0);
    EXPECT_EQ(csp.GetKeyContainerName(0).utf8(), "");
    csp.put_ProviderName("No Such Provider");
    EXPECT_FALSE(csp.Initialize());
    EXPECT_NE(csp.get_LastErrorText().utf8().find("The keyset is not defined."), std::string::npos);
    // With an unknown provider no algorithm can be selected: the call returns 0 and the earlier
    // SHA-1 choice stays in place.
    EXPECT_EQ(csp.SetHashAlgorithm("MD5"), 0);
    EXPECT_EQ(csp.get_HashAlgorithm().utf8(), "SHA-1");
}
