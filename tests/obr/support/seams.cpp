#include "obr/support/seams.h"

#include "obr/fixedfunctionshaderpair.h"
#include "obr/light.h"
#include "obr/nodeobjectodegeom.h"

namespace seams {

void reset() {}

}  // namespace seams

// The scene model's neighbours: nodes and a mesh with the type ids and defaults the scene model
// reads, and nothing more.
NodeObjectOdeGeom::NodeObjectOdeGeom(SceneBase* scene, int index)
    : Object(scene, index), m_geomType(GEOM_SPHERE) {
    m_type = NODE_ODE_GEOM;
}
NodeObjectOdeJoint::NodeObjectOdeJoint(SceneBase* scene, int index) : Object(scene, index) {
    m_type = NODE_ODE_JOINT;
}
