// Drawable: the base of everything a node draws (the polygon mesh and the line gizmos), with its
// bounding box, centre and bounding-sphere radius. The gizmos make invisible things visible
// while the engine's showHelpers switch is on: a node's target line, the viewer's axes cross, a
// physics geometry's shape and a bone's shape.
#pragma once

#include "common/binfile/str.h"
#include "obr/3dmath.h"
#include "obr/engineobject.h"

class LWObject;
class Node;
class Object;
class PolyMesh;

class Drawable : public EngineObject {
public:
    Drawable(Engine* engine, LWObject* source);
    virtual ~Drawable();

    // Type query: the polygon mesh answers itself.
    virtual PolyMesh* asPolyMesh() { return nullptr; }
    virtual bool prepare(bool keepData) = 0;
    virtual void updateBounds() = 0;
    // Clears the frame flag; called once per pass through the owning object.
    virtual void invalidate() { m_frameFlag = false; }
    // out[i] = (corner i, 1) * m.
    virtual void transformBox(const Matrix& m, Vec4 out[8]) const;
    // An object's render passes (time, the object, the camera); a node's helpers pass
    // (time, null, the node that owns the drawable).
    virtual void draw(double time, Object* object, Node* node) = 0;
    virtual void onDeviceReset() {}
    virtual void onDeviceLost() {}
    virtual const Vec3* getPositions(double time) = 0;

    // Corners in the order (min x, min y, min z), (min x, min y, max z), (min x, max y, min z),
    // ... (max x, max y, max z): bit 2 of the index selects max x, bit 1 max y, bit 0 max z.
    void setBounds(const Vec3& min, const Vec3& max);
    const Vec3& getBoxMin() const { return m_corners[0]; }
    const Vec3& getBoxMax() const { return m_corners[7]; }
    const Vec3& getCorner(int i) const { return m_corners[i & 7]; }
    const Vec3& getCenter() const { return m_center; }
    float getRadius() const { return m_radius; }
    bool hasValidBounds() const { return m_boundsValid; }
    // Distance from p to the nearest point of the bounding sphere's surface (also from inside).
    float distanceToBounds(const Vec3& p) const;

    String getName() const { return m_name; }
    void setName(const char* name) { m_name = name; }
    // The name up to and including its last ".lwo"; empty when it has none.
    String getFileName() const;

    LWObject* getSource() const { return m_source; }
    int getLayerNumber() const { return m_layerNumber; }
    void setLayerNumber(int layer) { m_layerNumber = layer; }
    bool getSortFlag() const { return m_sortFlag; }
    void setSortFlag(bool sort) { m_sortFlag = sort; }
    bool isPrepared() const { return m_prepared; }
    bool getFrameFlag() const { return m_frameFlag; }
    void setFrameFlag(bool flag) { m_frameFlag = flag; }
    // The mirror camera the scene is being drawn through for a mirror of this mesh; null when
    // the mesh renders no reflection. The frame pass skips the mesh in its own reflection.
    Node* getCurrentMirrorCamera() const { return m_currentMirrorCamera; }
    void setCurrentMirrorCamera(Node* camera) { m_currentMirrorCamera = camera; }

protected:
    LWObject* m_source;
    bool m_boundsValid;
    Vec3 m_corners[8];
    Vec3 m_center;
    float m_radius;
    int m_layerNumber;
    bool m_sortFlag;
    bool m_prepared;
    bool m_frameFlag;
    Node* m_currentMirrorCamera;
    const Vec3* m_positions;
    String m_name;
};

// Base of the four line gizmos: a unit box, no positions, and the common line-list draw.
class Gizmo : public Drawable {
public:
    Gizmo(Engine* engine, LWObject* source) : Drawable(engine, source) {}
    ~Gizmo() override {}
    // Sets the unit box (-1, -1, -1)..(1, 1, 1) the first time; true.
    bool prepare(bool keepData) override;
    void updateBounds() override {}
    const Vec3* getPositions(double) override { return m_positions; }

    // One vertex of a line list: position and A8R8G8B8 colour, 16 bytes.
    struct LineVertex {
        float x, y, z;
        uint32_t color;
    };

protected:
    // Draws the vertex pairs as lines under the given world matrix with the given material
    // colour, then restores the engine's world matrix; the render states set stay.
    void drawLines(const Matrix& world, const Color& material, const LineVertex* vertices,
                   int lineCount);
    static LineVertex vertex(const Vec3& p, const Color& c);
};

// A line from a node's pivot to its target's pivot, in world space.
class TargetLineGizmo : public Gizmo {
public:
    TargetLineGizmo(Engine* engine, LWObject* source) : Gizmo(engine, source) {}
    ~TargetLineGizmo() override {}
    void draw(double time, Object* object, Node* node) override;
};

// Three axes of length 2 through the current world position, unrotated.
class AxesGizmo : public Gizmo {
public:
    AxesGizmo(Engine* engine, LWObject* source) : Gizmo(engine, source) {}
    ~AxesGizmo() override {}
    void draw(double time, Object* object, Node* node) override;
};

// The collision shape of a physics geometry node: three circles for a sphere, a cube for a box.
class OdeGeomGizmo : public Gizmo {
public:
    OdeGeomGizmo(Engine* engine, LWObject* source) : Gizmo(engine, source) {}
    ~OdeGeomGizmo() override {}
    void draw(double time, Object* object, Node* node) override;
    // The lines for a geometry type (0 sphere, 1 box, others none); returns the line count.
    static int buildLines(int geomType, LineVertex* out);
    static const int MAX_LINES = 48;
};

// A bone's shape: a double pyramid from the bone's origin along +Z to its rest length.
class BoneGizmo : public Gizmo {
public:
    BoneGizmo(Engine* engine, LWObject* source) : Gizmo(engine, source) {}
    ~BoneGizmo() override {}
    void draw(double time, Object* object, Node* node) override;
    // The twelve lines for a rest length; returns the line count.
    static int buildLines(float restLength, LineVertex* out);
};
