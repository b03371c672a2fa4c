// Loading and unloading libkvo_comm links and unlinks its bundle node in the
// runtime's module list. This binary does not link the library, so every
// dlopen maps a fresh image and every dlclose unmaps it.
#include <ozm/ozm_runtime.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>

namespace {

// A reference to the runtime's own list head, not a copy, so the helpers below edit the very list
// that dlopen and dlclose change. Each test has to leave it as it found it.
ozm_module_root_t &root = ozm_module_tot_root;

struct Snapshot {
    uint32_t count;
    ozm_bundle_node_t *first;
    // Address of the pointer that the next append fills: the tail node's next field or, in an
    // empty list, the root's first.
    ozm_bundle_node_t **last;
};
Snapshot snap() { return {root.count, root.first, root.last}; }
void expect_root(const Snapshot &s) {
    EXPECT_EQ(root.count, s.count);
    EXPECT_EQ(root.first, s.first);
    EXPECT_EQ(root.last, s.last);
}

// A bundle node of our own, linked the way a bundle links itself.
struct FakeBundle {
    ozm_type_info_t *types[1] = {nullptr};
    ozm_bundle_node_t node{"fake", types, {nullptr, nullptr}};
    void append() {
        node.link.next = nullptr;
        // Taken before root.last moves on below; swapped, the node would record its own next field
        // as its predecessor.
        node.link.prev_next = root.last;
        *root.last = &node;
        root.last = &node.link.next;
        ++root.count;
    }
};
// prev_next points at whichever pointer leads to the node, so a node at the head needs no case of
// its own. Only the tail does, because root.last must step back.
void unlink(ozm_bundle_node_t *n) {
    if (n->link.next)
        n->link.next->link.prev_next = n->link.prev_next;
    else
        root.last = n->link.prev_next;
    *n->link.prev_next = n->link.next;
    n->link.next = nullptr;
    // Both links end up null, which marks the node as unlinked for the library's unload code in
    // the last test.
    n->link.prev_next = nullptr;
    --root.count;
}

ozm_bundle_node_t *find(const char *name) {
    for (ozm_bundle_node_t *b = root.first; b; b = b->link.next)
        if (strcmp(b->name, name) == 0) return b;
    return nullptr;
}

void *load() {
    void *lib = dlopen(KVO_LIB_FILE, RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(lib, nullptr) << dlerror();
    return lib;
}
void unload(void *lib) {
    ASSERT_EQ(dlclose(lib), 0) << dlerror();
    // RTLD_NOLOAD maps nothing and returns null unless the image is still resident, so this proves
    // that the dlclose above dropped the last reference.
    EXPECT_EQ(dlopen(KVO_LIB_FILE, RTLD_NOW | RTLD_NOLOAD), nullptr) << "library still mapped";
}

TEST(BundleLoad, NodeLinkedAtTailWhileLoadedAndListRestoredAfter) {
    ASSERT_EQ(find("kvo_comm"), nullptr);
    for (bool with_previous : {false, true}) {
        SCOPED_TRACE(with_previous ? "after another bundle" : "alone");
        FakeBundle before;
        if (with_previous) before.append();
        // Taken after the optional append, so it describes the list just before the load in both
        // rounds.
        const Snapshot s = snap();
        void *lib = load();
        ASSERT_NE(lib, nullptr);

        ozm_bundle_node_t *node = find("kvo_comm");
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(root.count, s.count + 1);
        EXPECT_EQ(node->link.prev_next, s.last);
        EXPECT_EQ(*s.last, node);
        EXPECT_EQ(node->link.next, nullptr);
        EXPECT_EQ(root.last, &node->link.next);
        ASSERT_NE(node->types, nullptr);
        EXPECT_EQ(node->types[0], dlsym(lib, "_timestamp_type_info_internal"));
        EXPECT_EQ(node->types[44], dlsym(lib, "_channel_state_type_info_internal"));
        // Indexes 0 to 44 hold the 45 types and a null entry ends the table.
        EXPECT_EQ(node->types[45], nullptr);

        unload(lib);
        expect_root(s);
        // expect_root compares root.last only as an address; this checks that the slot behind it
        // was emptied too.
        EXPECT_EQ(*s.last, nullptr);
        // The node lives on this iteration's stack, so it must leave the list before the scope
        // ends.
        if (with_previous) unlink(&before.node);
    }
}

TEST(BundleLoad, UnlinkingFromTheMiddleKeepsTheFollowingNode) {
    FakeBundle before, after;
    before.append();
    void *lib = load();
    ASSERT_NE(lib, nullptr);
    after.append();
    // Counts before, the library's node and after, so with an otherwise empty list the unload
    // takes it from 3 to 2.
    const uint32_t count = root.count;

    unload(lib);
    EXPECT_EQ(root.count, count - 1);
    EXPECT_EQ(before.node.link.next, &after.node);
    EXPECT_EQ(after.node.link.prev_next, &before.node.link.next);
    EXPECT_EQ(root.last, &after.node.link.next);
    unlink(&after.node);
    unlink(&before.node);
}

TEST(BundleLoad, UnloadingAnUnlinkedNodeChangesNothing) {
    FakeBundle other;
    other.append();
    void *lib = load();
    ASSERT_NE(lib, nullptr);
    ozm_bundle_node_t *node = find("kvo_comm");
    ASSERT_NE(node, nullptr);
    unlink(node);
    // Taken after the manual unlink, so a second decrement of the count during dlclose would show.
    const Snapshot s = snap();

    unload(lib);
    expect_root(s);
    EXPECT_EQ(other.node.link.next, nullptr);
    EXPECT_EQ(root.last, &other.node.link.next);
    unlink(&other.node);
}

}  // namespace
