/*
 * Measures presentation time for a frame loop, using the performance counter when it reports a
 * positive frequency and a first reading, and otherwise the millisecond system timer at 1000 ticks
 * per second. Stopping and restarting shifts the start count by the ticks spent stopped, so raw
 * time counts only running time. update scales each raw step into the delta and adds it to
 * presentation time.
 */
#include "obr/timer.h"

#include <math.h>
// <windows.h> first: <mmsystem.h> builds on its types.
#include <windows.h>
#include <mmsystem.h>

Timer::Timer()
    : m_running(false),
      m_usePerformanceCounter(false),
      m_startCount(0),
      m_pauseCount(0),
      m_frequency(1000),
      m_time(0),
      m_delta(0),
      m_frameCount(0),
      m_fps(0),
      m_lastRawTime(0),
      m_lastFpsTime(0),
      m_speed(1.0) {
    LARGE_INTEGER f, c;
    if (QueryPerformanceFrequency(&f) && f.QuadPart > 0 && QueryPerformanceCounter(&c)) {
        m_usePerformanceCounter = true;
        m_frequency = (uint64_t)f.QuadPart;
    }
}

uint64_t Timer::now() const {
    if (m_usePerformanceCounter) {
        LARGE_INTEGER c;
        if (QueryPerformanceCounter(&c)) return (uint64_t)c.QuadPart;
        return m_pauseCount;
    }
    return (uint64_t)timeGetTime();
}

void Timer::start() {
    if (m_running) return;
    // On the first start m_pauseCount is 0, so the start count becomes the current reading.
    m_startCount += now() - m_pauseCount;
    m_running = true;
}

void Timer::stop() {
    if (!m_running) return;
    m_pauseCount = now();
    m_running = false;
}

double Timer::getRawTime() const {
    uint64_t count = m_running ? now() : m_pauseCount;
    return (double)(count - m_startCount) / (double)m_frequency;
}

void Timer::update() {
    double raw = getRawTime();
    double d = fabs(raw - m_lastRawTime);
    // A step of a microsecond or less leaves the time, the delta and the frame count unchanged.
    if (d > 1e-6) {
        m_delta = d * m_speed;
        m_time += m_delta;
        m_frameCount += 1;
        double e = fabs(raw - m_lastFpsTime);
        if (e >= 0.5) {
            // For example, 30 frames over 0.5 s give 60 fps.
            m_fps = m_frameCount / e;
            m_frameCount = 0;
            m_lastFpsTime = raw;
        }
    }
    m_lastRawTime = raw;
}
