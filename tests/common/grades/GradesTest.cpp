// The grade table against the places that depend on it: the vote core's counters, the
// settings file's keys and fields, and the rows' own consistency.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <tuple>

#include "Config.h"
#include "Grades.h"
#include "ScratchDir.h"
#include "VoteCore.h"

namespace voxtal {
namespace {

TEST(GradeTable, HoldsEveryGradeOnceEachFoundByItsValue) {
    std::set<int> values;
    std::set<std::string> captions, labels, pictures, keys, defaultHints;
    std::set<uint32_t> chartColours;
    std::set<std::tuple<int, int, int>> colours;
    for (std::size_t i = 0; i < kGrades.size(); ++i) {
        const Grade& g = kGrades[i];
        SCOPED_TRACE(g.value);
        EXPECT_TRUE(IsGrade(g.value));
        EXPECT_EQ(TableIndex(g.value), i);
        EXPECT_EQ(&GradeOf(g.value), &g);
        // A label of one grade's count beside another grade's caption would mislabel a file.
        EXPECT_EQ(std::string(g.csvLabel), g.caption + (" (" + std::to_string(g.value) + ")"));
        values.insert(g.value);
        captions.insert(g.caption);
        labels.insert(g.csvLabel);
        pictures.insert(g.picture);
        keys.insert(g.hintKey);
        defaultHints.insert(g.defaultHint);
        chartColours.insert(g.chartColour);
        colours.insert({g.colour.r, g.colour.g, g.colour.b});
    }
    // A row copied without its changes shows two grades alike.
    for (std::size_t n : {values.size(), captions.size(), labels.size(), pictures.size(),
                          keys.size(), defaultHints.size(), chartColours.size(), colours.size()})
        EXPECT_EQ(n, kGradeCount);
    EXPECT_FALSE(IsGrade(kLowestGrade - 1));
    EXPECT_FALSE(IsGrade(kHighestGrade + 1));
}

TEST(GradeTable, CounterIndexIsTheVoteCoresAndRoundTrips) {
    VoteCore core;
    // One vote for 3, two for 4, three for 5: each count names its grade.
    for (int grade = kLowestGrade; grade <= kHighestGrade; ++grade)
        for (int n = 0; n < grade - 2; ++n)
            core.RecordVote("pc", "10.0.0." + std::to_string(grade * 10 + n),
                            std::to_string(grade));
    const VoteCore::Counts counts = core.Snapshot();
    for (const Grade& g : kGrades) {
        SCOPED_TRACE(g.value);
        EXPECT_EQ(CountOf(counts, g.value), g.value - 2);
        EXPECT_EQ(GradeAtCount(CountIndex(g.value)), g.value);
    }
    for (std::size_t i = 0; i < kGradeCount; ++i) EXPECT_EQ(CountIndex(GradeAtCount(i)), i);
}

TEST(GradeTable, HintsAreReadIntoTheFieldsOfTheirKeys) {
    test::ScratchDir dir;
    std::string ini = "[Voxtal]\n";
    for (const Grade& g : kGrades)
        ini += std::string(g.hintKey) + "=hint of " + std::to_string(g.value) + "\n";
    dir.WriteFile("Config.ini", ini);

    ClientConfig client;
    SetDefaultConfig(client);
    client.DirForConfig = dir.Path();
    LoadConfig(client);
    ServerConfig server;
    SetDefaultConfig(server);
    server.DirForConfig = dir.Path();
    LoadConfig(server);
    for (const Grade& g : kGrades) {
        SCOPED_TRACE(g.hintKey);
        EXPECT_EQ(HintOf(client, g.value), "hint of " + std::to_string(g.value));
        EXPECT_EQ(HintOf(server, g.value), "hint of " + std::to_string(g.value));
    }
}

}  // namespace
}  // namespace voxtal
