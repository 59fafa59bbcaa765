// Bone: a node of an object's skeleton. It carries the rest pose read from the scene file, the
// data that decides how strongly it pulls vertices, and a parent bone. From these it builds the
// rest matrix (its frame in the object's space at rest), the rest matrix's inverse and the pose
// matrix (its frame at a time); rest inverse * pose is the bone's skin matrix. Both chains run
// through the parent bones only, so they are in the space of the object that owns the skeleton.
#pragma once

#include <vector>

#include "obr/node.h"

class BoneGizmo;

class Bone : public NodeCommon {
public:
    // Node index objectIndex + boneIndex * 65536. The bone's gizmo is its extra drawable.
    Bone(SceneBase* scene, int objectIndex, int boneIndex);
    ~Bone() override;

    // Node::invalidate, then the pose; the rest matrices stay for the bone's life.
    void invalidate() override;

    const Matrix& getRestMatrix(double time);
    const Matrix& getRestInvMatrix(double time);
    const Matrix& getPoseMatrix(double time);

    // The parts of the rest pose, one matrix each.
    Matrix getRestTranslationMatrix() const;
    Matrix getRestBankMatrix() const;
    Matrix getRestPitchMatrix() const;
    Matrix getRestInverseHeadingMatrix() const;

    // Refused like the node links when the parent bone depends on this bone (Node::setParent).
    Bone* getParentBone() const { return static_cast<Bone*>(m_parentBone); }
    bool setParentBone(Bone* parent);

    const Vec3& getRestPosition() const { return m_restPosition; }
    void setRestPosition(const Vec3& p) { m_restPosition = p; }
    // (P, H, B) in radians.
    const Vec3& getRestRotation() const { return m_restRotation; }
    void setRestRotation(const Vec3& phb) { m_restRotation = phb; }
    float getRestLength() const { return m_restLength; }
    void setRestLength(float length) { m_restLength = length; }

    // Read by the skinning.
    float strength;
    bool scaleStrength;
    bool limitedRange;
    float minRange;
    float maxRange;
    String weightMapName;

protected:
    void computeRestMatrix(double time);
    // This bone and its parent bones whose matrix (the flag says which) is not cached, nearest
    // first.
    void collectChain(std::vector<Bone*>& chain, bool Bone::*valid);

    Vec3 m_restPosition;
    Vec3 m_restRotation;
    float m_restLength;
    Matrix m_rest, m_restInv, m_pose;
    bool m_restValid, m_restInvValid, m_poseValid;
    BoneGizmo* m_gizmo;
};
