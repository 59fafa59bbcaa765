// EngineObject: the smallest base of the engine-side classes; it holds the engine context.
#pragma once

class Engine;

class EngineObject {
public:
    explicit EngineObject(Engine* engine) : m_engine(engine) {}
    Engine* getEngine() const { return m_engine; }

protected:
    Engine* m_engine;
};
