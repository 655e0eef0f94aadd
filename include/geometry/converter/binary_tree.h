// binary_tree.h - List::BinaryTree: a height-balanced search tree with parent links and subtree
// sizes, through which equal vertices are merged and sorted.
//
// The element order is the policy class Order (OperatorSort: the element's operators < and >).
// It may be tolerant and then not transitive; only the comparisons made along one descent decide
// where an element goes, and the tree does not try to repair that.
// Invariants (TreeCheck in the tests walks them):
//   1. A node's height is 1 + the greater height of its children (an absent child counts 0), and
//      the heights of its two children differ by less than 2.
//   2. A node's size is 1 + the sizes of its children; the root's size is the tree's count.
//   3. Every child's parent is the node that holds it; the root has none.
//   4. Child 0 holds the elements smaller than the node's, child 1 the greater ones; iteration
//      runs in ascending order without a stack.
// Insertion costs O(log n) comparisons and at most two rotations. A tree is used by one thread.
#pragma once

#include <concepts>
#include <cstdint>
#include <memory>
#include <utility>

namespace List {

/// The order given by the element's own operators: a < b and a > b. An element that also has
/// the three-way a.Compare(b) agreeing with them is compared once per node instead of twice.
class OperatorSort {
public:
    /// -1 when a is smaller than b, 1 when greater, 0 when neither.
    template <class T> static int Compare(const T& a, const T& b)
    {
        if constexpr (requires { { a.Compare(b) } -> std::convertible_to<int>; }) {
            const int c = a.Compare(b);
            return c > 0 ? 1 : (c < 0 ? -1 : 0);
        } else {
            if (a > b)
                return 1;
            if (a < b)
                return -1;
            return 0;
        }
    }
};

template <class T, class Order> class BinaryTree;

/// A node of the tree; it owns its element and its subtrees.
template <class T, class Order> class BinaryNode : public Order {
public:
    using Tree = BinaryTree<T, Order>; ///< the owning tree type

    /// A detached node owning element (created with new).
    BinaryNode(Tree* owner, T* element) : tree(owner), element(element) {}
    BinaryNode(const BinaryNode&) = delete;
    BinaryNode& operator=(const BinaryNode&) = delete;
    /// Deletes child 0's subtree, child 1's subtree, then the element.
    virtual ~BinaryNode()
    {
        delete children[0];
        delete children[1];
        delete element;
    }

    /// Links fresh below this node's subtree by the order, rebalancing on the way back. Returns
    /// fresh when it was linked in, or the node that already holds an equal element.
    BinaryNode* Insert(BinaryNode* fresh)
    {
        const int c = Order::Compare(*element, *fresh->element);
        if (c == 0)
            return this;
        return InsertBelow(fresh, c > 0 ? 0 : 1);
    }

    /// Links fresh on side s: directly when that side is free, else into that child's subtree;
    /// then rebalances this node (a single or double rotation) and recomputes it.
    BinaryNode* InsertBelow(BinaryNode* fresh, int s)
    {
        if (!children[s]) {
            children[s] = fresh;
            fresh->parent = this;
            fresh->height = 1;
            fresh->size = 1;
            Recompute();
            return fresh;
        }
        BinaryNode* result = children[s]->Insert(fresh);
        if (HeightOf(children[s]) - HeightOf(children[1 - s]) >= 2) {
            BinaryNode* c = children[s];
            if (HeightOf(c->children[1 - s]) > HeightOf(c->children[s]))
                Rotate(c, s);
            Rotate(this, 1 - s);
        }
        Recompute();
        return result;
    }

    /// Raises x's child on side 1 - d into x's place: Rotate(x, 1) is a right rotation (child 0
    /// rises), Rotate(x, 0) a left one.
    static void Rotate(BinaryNode* x, int d)
    {
        BinaryNode* p = x->children[1 - d];
        ReplaceChild(x->tree, x->parent, x, p);
        x->children[1 - d] = p->children[d];
        if (p->children[d])
            p->children[d]->parent = x;
        p->children[d] = x;
        p->parent = x->parent;
        x->parent = p;
        x->Recompute();
        p->Recompute();
    }

    /// The parent's child reference to old now points at fresh and the parent is recomputed;
    /// without a parent the tree's root becomes fresh.
    static void ReplaceChild(Tree* tree, BinaryNode* parent, BinaryNode* old, BinaryNode* fresh)
    {
        if (!parent) {
            tree->root = fresh;
            return;
        }
        if (parent->children[0] == old)
            parent->children[0] = fresh;
        else
            parent->children[1] = fresh;
        parent->Recompute();
    }

    /// The leftmost node of the subtree at n.
    static BinaryNode* Leftmost(BinaryNode* n)
    {
        while (n && n->children[0])
            n = n->children[0];
        return n;
    }

    /// The node after m in ascending order, or null after the last.
    static BinaryNode* Successor(BinaryNode* m)
    {
        if (m->children[1])
            return Leftmost(m->children[1]);
        BinaryNode* from = m;
        BinaryNode* up = m->parent;
        while (up && up->children[1] == from) {
            from = up;
            up = up->parent;
        }
        return up;
    }

    static int HeightOf(const BinaryNode* n) { return n ? n->height : 0; }          ///< 0 for none
    static std::uint64_t SizeOf(const BinaryNode* n) { return n ? n->size : 0; } ///< 0 for none

    /// Height and size from the children (invariants 1 and 2).
    void Recompute()
    {
        const int h0 = HeightOf(children[0]);
        const int h1 = HeightOf(children[1]);
        height = 1 + (h0 > h1 ? h0 : h1);
        size = 1 + SizeOf(children[0]) + SizeOf(children[1]);
    }

    Tree* tree;                                  ///< the owning tree
    BinaryNode* parent = nullptr;                ///< none for the root
    T* element;                                  ///< owned, created with new
    std::int32_t height = 1;                     ///< 1 for a leaf
    std::uint64_t size = 1;                      ///< nodes in this subtree
    BinaryNode* children[2] = {nullptr, nullptr}; ///< 0: smaller elements, 1: greater ones
};

/// The tree: root, an iteration cursor and the element count.
template <class T, class Order> class BinaryTree : public Order {
public:
    using Node = BinaryNode<T, Order>; ///< node type

    BinaryTree() = default;
    BinaryTree(const BinaryTree&) = delete;
    BinaryTree& operator=(const BinaryTree&) = delete;
    /// Deletes every node and element.
    virtual ~BinaryTree() { Clear(); }

    /// Inserts a copy of value unless an equal element is present. Returns the element that
    /// stands for value in the tree and whether it is the new one.
    std::pair<T*, bool> Insert(const T& value)
    {
        // A node that found its element present is kept for the next insertion: merging
        // elements then costs no allocation.
        Node* fresh = spare ? spare.release() : new Node(this, new T(value));
        if (fresh->element != nullptr)
            *fresh->element = value;
        fresh->parent = nullptr;
        fresh->children[0] = fresh->children[1] = nullptr;
        fresh->height = 1;
        fresh->size = 1;
        if (!root) {
            root = fresh;
            count = 1;
            return {fresh->element, true};
        }
        Node* found = root->Insert(fresh);
        if (found == fresh) {
            ++count;
            return {fresh->element, true};
        }
        spare.reset(fresh);
        return {found->element, false};
    }

    /// The first element in ascending order (and the cursor set on it), or null when empty.
    T* First()
    {
        last = Node::Leftmost(root);
        resume = last;
        return last ? last->element : nullptr;
    }
    /// The element after the one returned last, or null at the end.
    T* Next()
    {
        if (!resume)
            return nullptr;
        last = Node::Successor(resume);
        resume = last;
        return last ? last->element : nullptr;
    }

    /// Deletes the root's subtree; root and count are cleared.
    void Clear()
    {
        spare.reset();
        delete root;
        root = nullptr;
        resume = last = nullptr;
        count = 0;
    }

    std::uint64_t Count() const { return count; } ///< elements
    Node* Root() const { return root; }           ///< the root node, or null

private:
    friend class BinaryNode<T, Order>;

    Node* root = nullptr;   ///< none when empty
    Node* resume = nullptr; ///< the node iteration continues from
    Node* last = nullptr;   ///< the node returned last
    std::uint64_t count = 0; ///< elements
    std::unique_ptr<Node> spare; ///< a detached node with its element for the next Insert, or none
};

} // namespace List
