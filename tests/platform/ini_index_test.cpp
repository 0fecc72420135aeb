// The INI store's index of names: what it finds after any run of insertions and removals,
// against a plain multimap, with hashes so few that most entries share their hash or their
// home slot with others and runs of entries wrap around the table's end.
#include "ini_index.h"

#include <QTest>

#include <algorithm>
#include <map>
#include <random>
#include <vector>

using rondelia::platform::ini::PlaceIndex;

class IniIndexTest : public QObject {
    Q_OBJECT

private slots:
    void findsWhatAMultimapFinds_data() {
        QTest::addColumn<int>("hashes");
        QTest::addColumn<int>("entries");
        QTest::addRow("one hash for all") << 1 << 40;
        QTest::addRow("few hashes, one table size") << 5 << 10;
        QTest::addRow("few hashes, the table grows") << 7 << 300;
        QTest::addRow("many hashes, the table grows") << 5000 << 3000;
    }
    void findsWhatAMultimapFinds() {
        QFETCH(int, hashes);
        QFETCH(int, entries);
        std::mt19937 random(12345);
        // Hashes that differ only in their high bits, and ones with all bits set, are among them.
        const auto hashOf = [&](int k) {
            return k % 3 == 0 ? std::size_t(k) << 40 : std::size_t(k) * 0x100000001B3u;
        };
        PlaceIndex index;
        std::multimap<std::size_t, PlaceIndex::Place> model;
        const auto check = [&] {
            QCOMPARE(index.size(), model.size());
            for (int k = 0; k < std::min(hashes, 64); ++k) {
                std::vector<std::pair<std::uint32_t, std::uint32_t>> found, expected;
                index.forEach(hashOf(k), [&](PlaceIndex::Place place) {
                    found.emplace_back(place.section, place.line);
                });
                const auto [from, to] = model.equal_range(hashOf(k));
                for (auto it = from; it != to; ++it)
                    expected.emplace_back(it->second.section, it->second.line);
                std::sort(found.begin(), found.end());
                std::sort(expected.begin(), expected.end());
                QCOMPARE(found, expected);
            }
        };
        for (int round = 0; round < 3; ++round) {
            for (int i = 0; i < entries; ++i) {
                const std::size_t hash = hashOf(int(random() % unsigned(hashes)));
                const PlaceIndex::Place place{std::uint32_t(random() % 50),
                                              std::uint32_t(random() % 4)};
                index.insert(hash, place);
                model.emplace(hash, place);
            }
            check();
            // Two thirds go again, in an order of their own.
            std::vector<std::pair<std::size_t, PlaceIndex::Place>> all(model.begin(), model.end());
            std::shuffle(all.begin(), all.end(), random);
            all.resize(all.size() * 2 / 3);
            for (const auto& [hash, place] : all) {
                index.erase(hash, place);
                const auto [from, to] = model.equal_range(hash);
                model.erase(
                    std::find_if(from, to, [&](const auto& e) { return e.second == place; }));
            }
            check();
        }
    }
};

QTEST_MAIN(IniIndexTest)
#include "ini_index_test.moc"
