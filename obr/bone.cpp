/*
 * Caches each bone's world rest matrix, its inverse and its world pose matrix behind valid flags.
 * The rest and pose getters walk up to the nearest bone whose flag is set, then fill in from the
 * top down, multiplying each local matrix by its parent's world matrix. invalidate clears only the
 * pose flag. Each bone owns a BoneGizmo, which it also exposes as its extra drawable.
 */
#include "obr/bone.h"

#include <vector>

#include "obr/drawable.h"

// chain[0] is this bone and the last entry is the top-most stale one; the walk also stops at the
// root.
void Bone::collectChain(std::vector<Bone*>& chain, bool Bone::*valid) {
    chain.clear();
    for (Bone* b = this; b && !(b->*valid); b = b->getParentBone()) chain.push_back(b);
}

bool Bone::setParentBone(Bone* parent) { return setLink(LINK_PARENT_BONE, parent, "parent bone"); }

// Object 3, bone 2 gives node index 3 + 2 * 65536 = 131075.
Bone::Bone(SceneBase* scene, int objectIndex, int boneIndex)
    : NodeCommon(scene, NODE_BONE, objectIndex + boneIndex * 65536), strength(1.0f),
      scaleStrength(false), limitedRange(false), minRange(0.0f), maxRange(1.0f),
      m_restPosition(0, 0, 0), m_restRotation(0, 0, 0), m_restLength(1.0f),
      m_rest(g_identity), m_restInv(g_identity), m_pose(g_identity),
      m_restValid(false), m_restInvValid(false), m_poseValid(false) {
    m_gizmo = new BoneGizmo(getEngine(), nullptr);
    m_extraDrawable = m_gizmo;
}

Bone::~Bone() {
    // Cleared only while it still points at the gizmo, so a drawable put in its place is left
    // alone.
    if (m_extraDrawable == m_gizmo) m_extraDrawable = nullptr;
    delete m_gizmo;
}

void Bone::invalidate() {
    Node::invalidate();
    m_poseValid = false;
}

void Bone::computeRestMatrix(double) {
    // With row vectors, bank applies first, then pitch, heading and the pivot rotation; the rest
    // position is added afterwards, so the pivot does not rotate it.
    Matrix m = Matrix::mulAffine(Matrix::mulAffine(rz(m_restRotation.z), rx(m_restRotation.x)),
                                 ry(m_restRotation.y));
    m = Matrix::mulAffine(m, getPivotRotationMatrix());
    m(3, 0) += m_restPosition.x;
    m(3, 1) += m_restPosition.y;
    m(3, 2) += m_restPosition.z;
    m_rest = m;
}

const Matrix& Bone::getRestMatrix(double time) {
    if (!m_restValid) {
        // Parents first, top-most first, without recursion.
        std::vector<Bone*> chain;
        collectChain(chain, &Bone::m_restValid);
        // Top-down order makes each parent's m_rest final before a child multiplies by it.
        for (size_t i = chain.size(); i-- > 0;) {
            Bone* b = chain[i];
            b->computeRestMatrix(time);
            if (Bone* p = b->getParentBone()) b->m_rest = Matrix::mulAffine(b->m_rest, p->m_rest);
            b->m_restValid = true;
        }
    }
    return m_rest;
}

const Matrix& Bone::getRestInvMatrix(double time) {
    if (!m_restInvValid) {
        m_restInv = getRestMatrix(time).inverseAffine();
        m_restInvValid = true;
    }
    return m_restInv;
}

const Matrix& Bone::getPoseMatrix(double time) {
    if (!m_poseValid) {
        std::vector<Bone*> chain;
        collectChain(chain, &Bone::m_poseValid);
        for (size_t i = chain.size(); i-- > 0;) {
            Bone* b = chain[i];
            b->m_pose = b->getLocalMatrix(time);
            if (Bone* p = b->getParentBone()) b->m_pose = Matrix::mulAffine(b->m_pose, p->m_pose);
            b->m_poseValid = true;
        }
    }
    return m_pose;
}

Matrix Bone::getRestTranslationMatrix() const {
    return Matrix(1, 0, 0, 0, 1, 0, 0, 0, 1, -m_restPosition.x, -m_restPosition.y,
                  -m_restPosition.z);
}

Matrix Bone::getRestBankMatrix() const { return rz(m_restRotation.z); }
Matrix Bone::getRestPitchMatrix() const { return rx(m_restRotation.x); }
Matrix Bone::getRestInverseHeadingMatrix() const { return ry(-m_restRotation.y); }
