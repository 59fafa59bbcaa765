#include "obr/support/seams.h"

#include <map>

#include "obr/fixedfunctionshaderpair.h"
#include "obr/light.h"
#include "obr/nodeobjectodegeom.h"
#include "obr/polymesh.h"
#include "obr/shaderpair.h"
#include "obr/standardshaderpair.h"
#include "obr/videograbber.h"
#include "obr/viewerscene.h"

namespace seams {
namespace {

std::map<const ShaderPair*, std::string>& pairs() {
    static std::map<const ShaderPair*, std::string> p;
    return p;
}

int g_grabbers = 0;
int g_viewerScenes = 0;
int g_includes = 0;

}  // namespace

std::string kindOf(const ShaderPair* pair) {
    auto it = pairs().find(pair);
    return it == pairs().end() ? std::string() : it->second;
}
int livePairs() { return (int)pairs().size(); }
std::vector<std::string>& loads() {
    static std::vector<std::string> l;
    return l;
}
std::set<std::string>& failingFiles() {
    static std::set<std::string> f;
    return f;
}
int liveGrabbers() { return g_grabbers; }
int liveViewerScenes() { return g_viewerScenes; }
int liveIncludes() { return g_includes; }

void reset() {
    loads().clear();
    failingFiles().clear();
}

}  // namespace seams

EffectInclude::EffectInclude(Binfile*) { ++seams::g_includes; }
EffectInclude::~EffectInclude() { --seams::g_includes; }
HRESULT EffectInclude::Open(D3DXINCLUDE_TYPE, LPCSTR, LPCVOID, LPCVOID*, UINT*) { return E_FAIL; }
HRESULT EffectInclude::Close(LPCVOID) { return S_OK; }

ShaderPair::ShaderPair(Engine* engine) : EngineObject(engine) { seams::pairs()[this] = "ShaderPair"; }
ShaderPair::~ShaderPair() { seams::pairs().erase(this); }
bool ShaderPair::selectShaders() { return false; }
void ShaderPair::setTextures(Surface*, double, const ObjectLightList&) {}
void ShaderPair::setStates(Surface*, double) {}
std::string ShaderPair::getVertexShaderName() { return "vshader"; }
std::string ShaderPair::getPixelShaderName() { return "pshader"; }
void BakeShaderPair::setStates(Surface*, double) {}
std::string BakeShaderPair::getVertexShaderName() { return "vshader"; }
void MirrorShaderPair::setStates(Surface*, double) {}
std::string StandardShaderPair::getVertexShaderName() { return "vshader"; }
bool ShaderPair::load(EffectInclude*, const char* fileName) {
    seams::loads().push_back(seams::kindOf(this) + ":" + fileName);
    return !seams::failingFiles().count(fileName);
}

BakeShaderPair::BakeShaderPair(Engine* engine) : ShaderPair(engine) {
    seams::pairs()[this] = "BakeShaderPair";
}
MirrorShaderPair::MirrorShaderPair(Engine* engine) : ShaderPair(engine) {
    seams::pairs()[this] = "MirrorShaderPair";
}
StandardShaderPair::StandardShaderPair(Engine* engine) : ShaderPair(engine) {
    seams::pairs()[this] = "StandardShaderPair";
}
FixedFunctionShaderPair::FixedFunctionShaderPair(Engine* engine) : ShaderPair(engine) {
    seams::pairs()[this] = "FixedFunctionShaderPair";
}
FixedFunctionNullShaderPair::FixedFunctionNullShaderPair(Engine* engine) : ShaderPair(engine) {
    seams::pairs()[this] = "FixedFunctionNullShaderPair";
}

VideoGrabber::VideoGrabber(Engine* engine, const DxConfig*) : EngineObject(engine) {
    ++seams::g_grabbers;
}
VideoGrabber::~VideoGrabber() { --seams::g_grabbers; }

ViewerScene::ViewerScene(Engine*) { ++seams::g_viewerScenes; }
ViewerScene::~ViewerScene() { --seams::g_viewerScenes; }
bool ViewerScene::isActive() { return false; }
Camera* ViewerScene::getCurrentCamera() { return nullptr; }
Object* ViewerScene::getBody() { return nullptr; }
bool ViewerScene::update(LW6Scene*, double) { return false; }

// The scene model's neighbours: nodes and a mesh with the type ids and defaults the scene model
// reads, and nothing more.
Light::Light(SceneBase* scene, int index) : NodeCommon(scene, NODE_LIGHT, index) {}
NodeObjectOdeGeom::NodeObjectOdeGeom(SceneBase* scene, int index)
    : Object(scene, index), m_geomType(GEOM_SPHERE) {
    m_type = NODE_ODE_GEOM;
}
PolyMesh::PolyMesh(Engine* engine, LWObject* source) : Drawable(engine, source) {}
