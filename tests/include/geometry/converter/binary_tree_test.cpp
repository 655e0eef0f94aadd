// binary_tree_test.cpp - the writer's vertex tree: tolerant merging, the single and double
// rotation, and a property walk of the invariants over random inserts.
#include "include/geometry/converter/binary_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <set>
#include <vector>

#include "include/geometry/converter/obj_types.h"

namespace {

using Converter::IndexedPoolVertex;
using Tree = List::BinaryTree<IndexedPoolVertex, List::OperatorSort>;
using Node = Tree::Node;

// Inserts vertices into the balanced tree and compares what it holds with known orders or with a
// std::set. Insert returns the stored element and whether it was new, so a vertex merged by
// tolerance can be told from an added one. CheckSubtree looks at the node structure from the root
// downwards, while First and Next give the sorted sequence. That walk keeps its position inside
// the tree, so one tree supports one walk at a time.
IndexedPoolVertex P(float x, float y = 0, float z = 0)
{
    return IndexedPoolVertex{x, y, z};
}

/// Walks the subtree at n checking invariants 1 to 3; returns its node count.
std::uint64_t CheckSubtree(const Node* n, const Node* parent, const Tree* tree)
{
    // An empty subtree counts zero nodes; this also ends the recursion below the leaves.
    if (!n)
        return 0;
    EXPECT_EQ(n->parent, parent);
    EXPECT_EQ(n->tree, tree);
    // Counts come from the actual nodes and not from the stored sizes, so a wrong size anywhere
    // below is noticed at its own node.
    const std::uint64_t left = CheckSubtree(n->children[0], n, tree);
    const std::uint64_t right = CheckSubtree(n->children[1], n, tree);
    const int h0 = Node::HeightOf(n->children[0]);
    const int h1 = Node::HeightOf(n->children[1]);
    // A missing child has height 0, so a leaf has height 1 and the three-node tree below has
    // height 2.
    EXPECT_EQ(n->height, 1 + std::max(h0, h1));
    EXPECT_LT(std::abs(h0 - h1), 2) << "unbalanced";
    EXPECT_EQ(n->size, 1 + left + right);
    return 1 + left + right;
}

// Takes the tree by non-const reference because walking it moves the tree's own position.
std::vector<float> Xs(Tree& tree)
{
    std::vector<float> xs;
    for (const IndexedPoolVertex* v = tree.First(); v; v = tree.Next())
        xs.push_back(v->x);
    return xs;
}

TEST(VertexTree, EqualByToleranceKeepsOneElement)
{
    Tree tree;
    const auto first = tree.Insert(P(0, 0, 0));
    EXPECT_TRUE(first.second);
    const auto second = tree.Insert(P(0, 0, 1e-8f));
    EXPECT_FALSE(second.second);
    EXPECT_EQ(second.first, tree.Root()->element) << "the second insertion returns the root's element";
    EXPECT_EQ(second.first->z, 0.0f);
    EXPECT_EQ(tree.Count(), 1u);
    // An element keeps this index until somebody numbers it; neither the insertion nor the merge
    // assigns one.
    EXPECT_EQ(second.first->index, ~0ull);
}

TEST(VertexTree, SingleAndDoubleRotationBothPutTwoAtTheRoot)
{
    // In the order 1, 2, 3 each value goes to the right of the last, and a single rotation lifts
    // 2. In the order 3, 1, 2 the 2 lands to the right of 1 and below 3, a bend that takes the
    // double rotation.
    for (const std::vector<float>& order : {std::vector<float>{1, 2, 3}, std::vector<float>{3, 1, 2}}) {
        Tree tree;
        for (float x : order)
            tree.Insert(P(x));
        ASSERT_NE(tree.Root(), nullptr);
        EXPECT_EQ(tree.Root()->element->x, 2.0f) << order[0];
        EXPECT_EQ(tree.Root()->height, 2);
        EXPECT_EQ(tree.Root()->size, 3u);
        EXPECT_EQ(CheckSubtree(tree.Root(), nullptr, &tree), 3u);
        EXPECT_EQ(Xs(tree), (std::vector<float>{1, 2, 3}));
    }
}

TEST(VertexTree, OrderIsByXThenYThenZ)
{
    Tree tree;
    // The fifth vertex is a plain duplicate of the first: floats near 3 lie about 2.4e-7 apart, so
    // 3 + 1e-8f rounds back to 3. Five insertions therefore leave four elements.
    for (auto v : {P(1, 2, 3), P(1, 2, 2), P(1, 1, 9), P(0, 9, 9), P(1, 2, 3 + 1e-8f)})
        tree.Insert(v);
    EXPECT_EQ(tree.Count(), 4u);
    std::vector<std::array<float, 3>> seen;
    for (const IndexedPoolVertex* v = tree.First(); v; v = tree.Next())
        seen.push_back({v->x, v->y, v->z});
    EXPECT_EQ(seen, (std::vector<std::array<float, 3>>{{0, 9, 9}, {1, 1, 9}, {1, 2, 2}, {1, 2, 3}}));
    EXPECT_EQ(tree.Next(), nullptr) << "the walk stays ended";
}

TEST(VertexTree, EmptyTreeIteratesNothing)
{
    Tree tree;
    EXPECT_EQ(tree.First(), nullptr);
    EXPECT_EQ(tree.Next(), nullptr);
    EXPECT_EQ(tree.Count(), 0u);
}

TEST(VertexTree, RandomInsertsKeepEveryInvariant)
{
    // The fixed seed makes the generator produce the same numbers on every run.
    std::mt19937 rng(83);
    std::uniform_int_distribution<int> grid(0, 2000); // repeats on purpose: merged elements
    Tree tree;
    // The reference model: a set of integer triples sorts by x, then y, then z, the same order the
    // tree must give.
    std::set<std::array<int, 3>> distinct;
    for (int i = 0; i < 10000; ++i) {
        // x has 2001 values, y five and z three, so 10000 draws fall on 30015 places and some
        // repeat, while equal x and y values force the later coordinates to decide.
        const std::array<int, 3> c{grid(rng), grid(rng) % 5, grid(rng) % 3};
        const bool isNew = distinct.insert(c).second;
        const auto r = tree.Insert(P(float(c[0]), float(c[1]), float(c[2])));
        ASSERT_EQ(r.second, isNew);
        ASSERT_EQ(r.first->x, float(c[0]));
        ASSERT_EQ(tree.Count(), distinct.size());
        // The structure walk visits every node, so it runs only after each thousandth insertion;
        // the cheap checks above run every time.
        if (i % 1000 == 999) {
            ASSERT_EQ(CheckSubtree(tree.Root(), nullptr, &tree), tree.Count());
        }
    }
    EXPECT_EQ(tree.Root()->size, tree.Count());
    // A balanced tree of n nodes is at most about 1.44 log2 n high.
    EXPECT_LE(tree.Root()->height, 1.45 * std::log2(double(tree.Count()) + 2) + 1);
    std::vector<std::array<float, 3>> walk;
    for (const IndexedPoolVertex* v = tree.First(); v; v = tree.Next())
        walk.push_back({v->x, v->y, v->z});
    std::vector<std::array<float, 3>> expected;
    for (const auto& c : distinct)
        expected.push_back({float(c[0]), float(c[1]), float(c[2])});
    EXPECT_EQ(walk, expected) << "ascending iteration";
}

} // namespace
