/*
 * Smooths the normals of the corners that share one point, and indexes welded vertices so that a
 * corner finds the first earlier vertex it welds with. SharedPointSmoother::smooth first hashes
 * the corners into classes of bit-equal normal and threshold, then lays out each class's corner
 * positions in vertex order. When there are many classes it also builds a median-split tree over
 * the class normals. Each class is then queried once to count and sum what it takes up, and again
 * to list it when the count is small. WeldIndex keeps an open-addressed table from a 64-bit key
 * (surface, group, colour and coordinate cells) to a chain of vertex indices in creation order.
 * insert files vertices, and find hashes every combination of the cells a corner's tolerance
 * reaches.
 */
#include "obr/meshbuckets.h"

#include <algorithm>
#include <string.h>

namespace {

// Copies the bits rather than converting, so 0 and -0 give different patterns and two NaNs match
// only when their bits do.
uint32_t bitsOf(float f) {
    uint32_t b;
    memcpy(&b, &f, sizeof b);
    return b;
}

// Folds v into the running hash; the result depends on the order the values are mixed in.
uint64_t mix(uint64_t h, uint64_t v) {
    h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    h *= 0xBF58476D1CE4E5B9ull;
    return h ^ (h >> 31);
}

// A value differs from itself only when it is NaN.
bool hasNaN(const Vec3& v) { return v.x != v.x || v.y != v.y || v.z != v.z; }
bool hasInfinity(const Vec3& v) { return isinf(v.x) || isinf(v.y) || isinf(v.z); }

// The smallest power of two, at least 16, holding twice the entries, so the load stays at most
// half and `& (size - 1)` selects a slot; 20 entries give 16 → 32 → 64.
size_t tableSizeFor(size_t entries) {
    size_t size = 16;
    while (size < entries * 2) size *= 2;
    return size;
}

// The dot product over a node's box is bounded from its corners in double precision; a node
// whose bound clears the threshold by this much holds only normals whose single-precision dot
// product lies on the same side (its rounding, and the rounding of the bound, are far smaller).
const double BOX_MARGIN = 3e-7;
// Points of up to this many classes compare their classes pair by pair.
const int PAIRWISE_CLASSES = 64;
// Classes in a leaf of the tree.
const int LEAF_CLASSES = 8;

}  // namespace

// SharedPointSmoother --------------------------------------------------------------------------

bool SharedPointSmoother::makeClasses(const int* polygonOf, const int* corners, int count,
                                      const Vec3* polygonNormals, const float* thresholds) {
    const size_t n = (size_t)count;
    const size_t tableSize = tableSizeFor(n);
    // There are at most n classes, so every per-class array is sized by the corner count;
    // positionStart needs one more entry for the end of the last class.
    if (!m_normal.reserve(n) || !m_threshold.reserve(n) || !m_count.reserve(n) ||
        !m_positionStart.reserve(n + 1) ||
        !m_classOf.reserve(n) || !m_positions.reserve(n) || !m_fill.reserve(n) ||
        !m_slots.reserve(tableSize) || !m_found.reserve(n) || !m_sequence.reserve(n))
        return false;
    const size_t mask = tableSize - 1;
    // 0 marks a free slot; slots hold class index + 1.
    for (size_t i = 0; i < tableSize; ++i) m_slots[i] = 0;
    m_classes = 0;
    for (size_t k = 0; k < n; ++k) {
        const int polygon = polygonOf[corners[k]];
        const Vec3& normal = polygonNormals[polygon];
        const float threshold = thresholds[polygon];
        const uint32_t bx = bitsOf(normal.x), by = bitsOf(normal.y), bz = bitsOf(normal.z),
                       bt = bitsOf(threshold);
        size_t slot = (size_t)mix(mix(mix(mix(0, bx), by), bz), bt) & mask;
        int cls = -1;
        // Linear probing ends at a free slot, which always exists because the table is at least
        // twice the number of classes.
        while (m_slots[slot] != 0) {
            const int c = m_slots[slot] - 1;
            const Vec3& cn = m_normal[(size_t)c];
            if (bitsOf(cn.x) == bx && bitsOf(cn.y) == by && bitsOf(cn.z) == bz &&
                bitsOf(m_threshold[(size_t)c]) == bt) {
                cls = c;
                break;
            }
            slot = (slot + 1) & mask;
        }
        if (cls < 0) {
            cls = m_classes++;
            m_normal[(size_t)cls] = normal;
            m_threshold[(size_t)cls] = threshold;
            m_count[(size_t)cls] = 0;
            m_slots[slot] = cls + 1;
        }
        ++m_count[(size_t)cls];
        m_classOf[k] = cls;
    }
    // The positions of every class, in vertex order.
    m_positionStart[0] = 0;
    // Prefix sums of the class counts: counts 2, 1, 3 give starts 0, 2, 3, 6.
    for (int c = 0; c < m_classes; ++c)
        m_positionStart[(size_t)c + 1] = m_positionStart[(size_t)c] + m_count[(size_t)c];
    for (int c = 0; c < m_classes; ++c) m_fill[(size_t)c] = m_positionStart[(size_t)c];
    // k rises through the loop, so each class's slice of m_positions comes out ascending.
    for (size_t k = 0; k < n; ++k) m_positions[(size_t)m_fill[(size_t)m_classOf[k]]++] = (int)k;
    return true;
}

int SharedPointSmoother::buildNode(int begin, int end) {
    // The node's index is taken before its children are built, so the root is node 0. Children get
    // later indices, and the node itself is written only after they are done.
    const int index = m_nodeCount++;
    Node node;
    node.begin = begin;
    node.end = end;
    node.left = node.right = -1;
    node.count = 0;
    for (int i = 0; i < 3; ++i) {
        node.lo[i] = INFINITY;
        node.hi[i] = -INFINITY;
        node.sum[i] = 0.0;
    }
    for (int i = begin; i < end; ++i) {
        const int c = m_items[(size_t)i];
        const Vec3& v = m_normal[(size_t)c];
        const float p[3] = {v.x, v.y, v.z};
        const double weight = (double)m_count[(size_t)c];
        for (int a = 0; a < 3; ++a) {
            node.lo[a] = std::min(node.lo[a], p[a]);
            node.hi[a] = std::max(node.hi[a], p[a]);
            node.sum[a] += weight * (double)p[a];
        }
        node.count += m_count[(size_t)c];
    }
    // A split halves the range, so a node of 9 classes gives leaves of 4 and 5. nth_element leaves
    // the classes below the median on the widest axis in the first half, and each child builds
    // over its own contiguous half.
    if (end - begin > LEAF_CLASSES) {
        int axis = 0;
        for (int a = 1; a < 3; ++a)
            if (node.hi[a] - node.lo[a] > node.hi[axis] - node.lo[axis]) axis = a;
        const int middle = begin + (end - begin) / 2;
        const Vec3* normals = m_normal.get();
        std::nth_element(m_items.get() + begin, m_items.get() + middle, m_items.get() + end,
                         [normals, axis](int a, int b) {
                             const float* pa = &normals[a].x;
                             const float* pb = &normals[b].x;
                             return pa[axis] < pb[axis];
                         });
        node.left = buildNode(begin, middle);
        node.right = buildNode(middle, end);
    }
    m_nodes[(size_t)index] = node;
    return index;
}

bool SharedPointSmoother::buildTree() {
    const size_t classes = (size_t)m_classes;
    // Leaves hold at least four classes once a node splits: at most classes / 2 nodes.
    if (!m_items.reserve(classes) || !m_nodes.reserve(classes / 2 + 2)) return false;
    // Classes with a NaN normal are left out of the tree. Their dot product with any query is NaN,
    // so they could never pass `>= t` anyway.
    int items = 0;
    for (int c = 0; c < m_classes; ++c)
        if (!hasNaN(m_normal[(size_t)c])) m_items[(size_t)items++] = c;
    m_nodeCount = 0;
    if (items > 0) buildNode(0, items);
    return true;
}

void SharedPointSmoother::take(int y, Mode mode, long long& count, double sum[3]) {
    // SUM weights the class normal by its corner count; LIST records the class once.
    if (mode == SUM) {
        const Vec3& v = m_normal[(size_t)y];
        const double weight = (double)m_count[(size_t)y];
        count += m_count[(size_t)y];
        sum[0] += weight * (double)v.x;
        sum[1] += weight * (double)v.y;
        sum[2] += weight * (double)v.z;
    } else {
        m_found[(size_t)m_foundCount++] = y;
    }
}

void SharedPointSmoother::queryNode(int index, const Vec3& q, float t, Mode mode,
                                    long long& count, double sum[3]) {
    const Node& node = m_nodes[(size_t)index];
    const float p[3] = {q.x, q.y, q.z};
    double lowest = 0.0, highest = 0.0;
    // For each axis, the product with the box's lo and hi bounds that axis's term; summing the
    // smaller and larger ends bounds the dot product over the whole box. For q = (0, 0, 1) and z
    // in [0.95, 1] the range is [0.95, 1], so with t = 0.9 the node is taken whole.
    for (int a = 0; a < 3; ++a) {
        const double u = (double)p[a] * node.lo[a], v = (double)p[a] * node.hi[a];
        lowest += std::min(u, v);
        highest += std::max(u, v);
    }
    if (lowest >= (double)t + BOX_MARGIN) {
        if (mode == SUM) {
            count += node.count;
            for (int a = 0; a < 3; ++a) sum[a] += node.sum[a];
        } else {
            for (int i = node.begin; i < node.end; ++i) m_found[(size_t)m_foundCount++] = m_items[(size_t)i];
        }
        return;
    }
    if (highest < (double)t - BOX_MARGIN) return;
    if (node.left < 0) {
        for (int i = node.begin; i < node.end; ++i) {
            const int y = m_items[(size_t)i];
            // At a leaf the test is the same float dot product that matches() uses, so tree and
            // pairwise queries agree class by class.
            if (q.dot(m_normal[(size_t)y]) >= t) take(y, mode, count, sum);
        }
        return;
    }
    queryNode(node.left, q, t, mode, count, sum);
    queryNode(node.right, q, t, mode, count, sum);
}

void SharedPointSmoother::query(int x, Mode mode, long long& count, double sum[3]) {
    // Outputs are reset here, so SUM and LIST calls on the same class start fresh.
    count = 0;
    sum[0] = sum[1] = sum[2] = 0.0;
    m_foundCount = 0;
    const Vec3& q = m_normal[(size_t)x];
    const float t = m_threshold[(size_t)x];
    // A normal or a threshold that is not a number takes up nothing.
    if (hasNaN(q) || t != t) return;
    if (m_useTree) {
        if (m_nodeCount > 0) queryNode(0, q, t, mode, count, sum);
        return;
    }
    // The pairwise path visits classes in index order; the tree path visits them in tree order,
    // and smooth sorts by position afterwards.
    for (int y = 0; y < m_classes; ++y)
        if (matches(x, y)) take(y, mode, count, sum);
}

bool SharedPointSmoother::smooth(Vec3* normals, const int* polygonOf, const int* corners,
                                 int count, const Vec3* polygonNormals, const float* thresholds) {
    if (count <= 0) return true;
    if (!makeClasses(polygonOf, corners, count, polygonNormals, thresholds)) return false;
    // Normals come normalised, so none is infinite; one that were would be compared pair by
    // pair.
    bool infinite = false;
    for (int c = 0; c < m_classes; ++c) infinite |= hasInfinity(m_normal[(size_t)c]);
    // A tree is built only for more than 64 classes.
    m_useTree = m_classes > PAIRWISE_CLASSES && !infinite;
    if (m_useTree && !buildTree()) return false;

    for (int x = 0; x < m_classes; ++x) {
        long long taken = 0;
        double sum[3];
        // The SUM pass is always run first; its corner count chooses between the double-precision
        // path and the in-order path.
        query(x, SUM, taken, sum);
        const Vec3& own = m_normal[(size_t)x];
        const bool self = matches(x, x);
        const int first = m_positionStart[(size_t)x], last = m_positionStart[(size_t)x + 1];
        if (taken > MAX_IN_ORDER) {
            // A class that takes up itself has its own normal among the sum already; the
            // corner's own normal stands in for it.
            if (!self) {
                sum[0] += own.x;
                sum[1] += own.y;
                sum[2] += own.z;
            }
            // The double sum is rounded once, so every corner of the class gets the same vector.
            const Vec3 s((float)sum[0], (float)sum[1], (float)sum[2]);
            for (int i = first; i < last; ++i) normals[corners[m_positions[(size_t)i]]] = s;
            continue;
        }
        // The positions the class takes up, in vertex order.
        long long ignored;
        // sum serves only as scratch here; m_found receives the taken classes.
        query(x, LIST, ignored, sum);
        int length = 0;
        for (int f = 0; f < m_foundCount; ++f) {
            const int y = m_found[(size_t)f];
            for (int i = m_positionStart[(size_t)y]; i < m_positionStart[(size_t)y + 1]; ++i)
                m_sequence[(size_t)length++] = m_positions[(size_t)i];
        }
        // Sorting the gathered positions restores vertex order, so the float sum adds the normals
        // in the order the pairwise rule uses.
        std::sort(m_sequence.get(), m_sequence.get() + length);
        if (self) {
            // Each corner leaves out its own normal.
            for (int i = first; i < last; ++i) {
                const int mine = m_positions[(size_t)i];
                Vec3 s = own;
                for (int k = 0; k < length; ++k) {
                    const int position = m_sequence[(size_t)k];
                    if (position != mine) s += m_normal[(size_t)m_classOf[(size_t)position]];
                }
                normals[corners[mine]] = s;
            }
        } else {
            // The class does not take up itself, so none of its positions were gathered and one
            // sum serves all its corners.
            Vec3 s = own;
            for (int k = 0; k < length; ++k)
                s += m_normal[(size_t)m_classOf[(size_t)m_sequence[(size_t)k]]];
            for (int i = first; i < last; ++i) normals[corners[m_positions[(size_t)i]]] = s;
        }
    }
    return true;
}

// WeldIndex ------------------------------------------------------------------------------------

namespace {

// Cells of 1/4096, their borders half a cell off the multiples of 1/4096, so that round values
// (0, 0.5, 1, a quarter) lie inside a cell.
const double CELLS_PER_UNIT = 4096.0;
// What a value's tolerance reaches: wider than the tolerance and the rounding of its difference.
const double REACH = 1.5e-6;
// From 2^24 on a float's neighbours lie 2 apart: such a value welds only with itself, and its
// cell is its bits, apart from every other cell.
const float EXACT_FROM = 16777216.0f;
// Ordinary cells stay below 2^24 × 4096 = 2^36 in magnitude, so the offset 2^40 plus 32 bits of a
// float lies above them all.
const int64_t EXACT_CELL = (int64_t)1 << 40;

// Rounds to the nearest multiple of 1/4096: 0.5 × 4096 + 0.5 = 2048.5, floor 2048; the border sits
// at 0.5 + 1/8192.
int64_t cellOf(double v) { return (int64_t)floor(v * CELLS_PER_UNIT + 0.5); }

}  // namespace

bool WeldIndex::cells(const MeshCorners& corners, int corner, int stages, bool reach, Reach* out,
                      int& dims) {
    dims = 0;
    // Stages beyond MAX_TEXCOORDS are dropped, which keeps the caller's out array within its 3 + 3
    // × MAX_TEXCOORDS entries.
    if (stages > MeshVertex::MAX_TEXCOORDS) stages = MeshVertex::MAX_TEXCOORDS;
    auto add = [&](float f) {
        if (!isfinite(f)) return false;
        Reach r;
        if (fabsf(f) >= EXACT_FROM) {
            r.lo = r.hi = EXACT_CELL + (int64_t)bitsOf(f);
        } else if (reach) {
            // For f = 0.5 + 1/8192 − 1e-6 the scaled value is 2048.9959; the reach of ±0.0061
            // gives lo 2048 and hi 2049, two cells.
            r.lo = cellOf((double)f - REACH);
            r.hi = cellOf((double)f + REACH);
        } else {
            r.lo = r.hi = cellOf((double)f);
        }
        out[dims++] = r;
        return true;
    };
    const Vec3& n = corners.normals[(size_t)corner];
    if (!add(n.x) || !add(n.y) || !add(n.z)) return false;
    const Vec3* t = corners.texCoordsOf(corner);
    for (int st = 0; st < stages; ++st) {
        // Stages past the corner's own sets count as (0, 0, 0), as they do in weldsWith.
        const Vec3 tc = st < corners.sets ? t[st] : Vec3(0.0f, 0.0f, 0.0f);
        if (!add(tc.x) || !add(tc.y) || !add(tc.z)) return false;
    }
    const Color c = corners.colour(corner);
    // The colour does not add cells; it only fails the corner when any channel is NaN.
    return c.r == c.r && c.g == c.g && c.b == c.b && c.a == c.a;
}

uint64_t WeldIndex::colourKey(const Color& colour, int surface, int group) {
    // Colours weld when equal: 0 and -0 alike.
    auto bits = [](float f) { return f == 0.0f ? 0u : bitsOf(f); };
    uint64_t h = mix(mix(0x5EED, (uint64_t)(uint32_t)surface), (uint64_t)(uint32_t)group);
    h = mix(h, bits(colour.r));
    h = mix(h, bits(colour.g));
    h = mix(h, bits(colour.b));
    return mix(h, bits(colour.a));
}

bool WeldIndex::reset(int vertexCapacity) {
    m_used = 0;
    // The table starts at 16 slots with every head -1, which empties the index.
    if (!m_next.allocate((size_t)(vertexCapacity > 0 ? vertexCapacity : 1))) return false;
    if (!m_keys.allocate(16) || !m_heads.allocate(16, -1) || !m_tails.allocate(16)) return false;
    return true;
}

int WeldIndex::slotOf(uint64_t key) const {
    const size_t mask = m_keys.size() - 1;
    // Stops at the key's own slot or at the first free one. grow keeps at most half the slots in
    // use, so a free slot always exists.
    size_t slot = (size_t)(key ^ (key >> 29)) & mask;
    while (m_heads[slot] >= 0 && m_keys[slot] != key) slot = (slot + 1) & mask;
    return (int)slot;
}

bool WeldIndex::grow() {
    BuildArray<uint64_t> keys;
    BuildArray<int> heads, tails;
    const size_t size = m_keys.size() * 2;
    // On failure the old table is kept as it was.
    if (!keys.allocate(size) || !heads.allocate(size, -1) || !tails.allocate(size)) return false;
    const size_t mask = size - 1;
    for (size_t i = 0; i < m_keys.size(); ++i) {
        if (m_heads[i] < 0) continue;
        size_t slot = (size_t)(m_keys[i] ^ (m_keys[i] >> 29)) & mask;
        while (heads[slot] >= 0) slot = (slot + 1) & mask;
        keys[slot] = m_keys[i];
        heads[slot] = m_heads[i];
        tails[slot] = m_tails[i];
    }
    m_keys.swap(keys);
    m_heads.swap(heads);
    m_tails.swap(tails);
    return true;
}

bool WeldIndex::insert(const MeshCorners& corners, int corner, int index, int surface, int group,
                       int stages) {
    Reach r[3 + 3 * MeshVertex::MAX_TEXCOORDS];
    int dims;
    // Filing uses the exact cell of each value. A corner that welds with nothing is skipped
    // without error.
    if (!cells(corners, corner, stages, false, r, dims)) return true;  // welds with nothing
    // Grows before the slot is chosen, so a new key never lands in a table filled past half.
    if ((m_used + 1) * 2 > m_keys.size() && !grow()) return false;
    uint64_t key = colourKey(corners.colour(corner), surface, group);
    for (int d = 0; d < dims; ++d) key = mix(key, (uint64_t)r[d].lo);
    const int slot = slotOf(key);
    m_next[(size_t)index] = -1;
    if (m_heads[(size_t)slot] < 0) {
        m_keys[(size_t)slot] = key;
        m_heads[(size_t)slot] = index;
        ++m_used;
    } else {
        // Appending at the tail keeps each chain in ascending index order when vertices are filed
        // in creation order.
        m_next[(size_t)m_tails[(size_t)slot]] = index;
    }
    m_tails[(size_t)slot] = index;
    return true;
}

int WeldIndex::find(const MeshCorners& corners, int corner, int surface, int group, int stages,
                    const int* madeFrom, int surfaceStart) const {
    Reach r[3 + 3 * MeshVertex::MAX_TEXCOORDS];
    int dims;
    if (!cells(corners, corner, stages, true, r, dims)) return -1;
    int border[3 + 3 * MeshVertex::MAX_TEXCOORDS];
    int borders = 0;
    for (int d = 0; d < dims; ++d)
        if (r[d].hi != r[d].lo) border[borders++] = d;
    // Each border coordinate doubles the keys to probe; six of them give 64.
    if (borders > MAX_BORDER_COORDINATES) return NOT_LOOKED;
    const uint64_t base = colourKey(corners.colour(corner), surface, group);
    int best = -1;
    // Bit b of choice picks the hi cell of the b-th border coordinate; two border coordinates give
    // four keys.
    for (int choice = 0; choice < (1 << borders); ++choice) {
        uint64_t key = base;
        for (int d = 0, b = 0; d < dims; ++d) {
            bool high = false;
            if (b < borders && border[b] == d) high = (choice >> b++) & 1;
            key = mix(key, (uint64_t)(high ? r[d].hi : r[d].lo));
        }
        const int slot = slotOf(key);
        // The slot's vertices in creation order: the first that welds is its earliest.
        for (int cand = m_heads[(size_t)slot]; cand >= 0 && (best < 0 || cand < best);
             cand = m_next[(size_t)cand]) {
            const int from = madeFrom[cand];
            // Keys can coincide across surfaces or groups, so membership is checked through
            // surfaceStart and the corner's group before the tolerance test.
            if (cand >= surfaceStart && corners.group[(size_t)from] == group &&
                weldsWith(corners, from, corner, stages)) {
                best = cand;
                break;
            }
        }
    }
    return best;
}
