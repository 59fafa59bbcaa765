// The filter graph (IGraphBuilder, IMediaControl, IMediaEvent) and the capture graph builder.
#include <algorithm>
#include <chrono>
#include <deque>

#include "dshow/dshowint.h"

namespace trv {
namespace dshow {

namespace {

template <class T>
void release(T*& p) {
    if (p) {
        p->Release();
        p = nullptr;
    }
}

// The filter a pin belongs to, with a reference, or null.
IBaseFilter* filterOf(IPin* pin) {
    PIN_INFO info;
    if (FAILED(pin->QueryPinInfo(&info))) return nullptr;
    return info.pFilter;
}

// Collects up to 64 pins, each with a reference the caller drops with releaseAll. A filter without
// an enumerator gives an empty list.
std::vector<IPin*> pinsOf(IBaseFilter* filter) {
    std::vector<IPin*> pins;
    IEnumPins* e = nullptr;
    if (FAILED(filter->EnumPins(&e)) || !e) return pins;
    IPin* pin = nullptr;
    ULONG n = 0;
    while (pins.size() < 64 && e->Next(1, &pin, &n) == S_OK && n == 1) pins.push_back(pin);
    e->Release();
    return pins;
}

void releaseAll(std::vector<IPin*>& pins) {
    for (IPin* p : pins) p->Release();
    pins.clear();
}

struct Event {
    long code;
    LONG_PTR param1, param2;
};

// Filters are kept in insertion order with their names, each with a reference. A recursive mutex
// guards the list, so a thread holding it may call graph methods again. Events have their own
// mutex, so Notify never waits for a Run or Stop in progress.
class FilterGraph final : public IGraphBuilder, public IMediaControl, public IMediaEvent, public IMediaEventSink {
public:
    STDMETHODIMP QueryInterface(REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        // IUnknown and IFilterGraph return the IGraphBuilder view, so every identity query yields
        // the same pointer.
        if (iid == IID_IUnknown || iid == IID_IGraphBuilder || iid == IID_IFilterGraph)
            return GetInterface(static_cast<IGraphBuilder*>(this), object);
        if (iid == IID_IMediaControl) return GetInterface(static_cast<IMediaControl*>(this), object);
        if (iid == IID_IMediaEvent) return GetInterface(static_cast<IMediaEvent*>(this), object);
        if (iid == IID_IMediaEventSink) return GetInterface(static_cast<IMediaEventSink*>(this), object);
        *object = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return (ULONG)++m_ref; }
    STDMETHODIMP_(ULONG) Release() override {
        long n = --m_ref;
        if (n == 0) delete this;
        return (ULONG)n;
    }

    // ---- IFilterGraph
    STDMETHODIMP AddFilter(IBaseFilter* filter, LPCWSTR name) override {
        if (!filter) return E_POINTER;
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        // Adding a filter already present succeeds without a second reference or name.
        for (auto& f : m_filters)
            if (f.filter == filter) return S_OK;
        // A missing or empty name becomes "Filter 1", "Filter 2" and so on; the counter rises only
        // for unnamed filters. Names are not checked for uniqueness, and FindFilterByName finds
        // the first.
        std::wstring n = name && *name ? std::wstring(name) : L"Filter " + std::to_wstring(++m_unnamed);
        HRESULT hr = filter->JoinFilterGraph(this, n.c_str());
        // A filter that refuses to join is neither listed nor referenced.
        if (FAILED(hr)) return hr;
        filter->AddRef();
        m_filters.push_back({filter, n});
        return S_OK;
    }
    STDMETHODIMP RemoveFilter(IBaseFilter* filter) override {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        for (size_t i = 0; i < m_filters.size(); ++i) {
            if (m_filters[i].filter != filter) continue;
            // Stopped and unhooked from both sides of each connection before leaving the graph and
            // losing the graph's reference. Null or unknown filters give VFW_E_NOT_FOUND.
            filter->Stop();
            disconnectPins(filter);
            filter->JoinFilterGraph(nullptr, nullptr);
            filter->Release();
            m_filters.erase(m_filters.begin() + (long)i);
            return S_OK;
        }
        return VFW_E_NOT_FOUND;
    }
    STDMETHODIMP EnumFilters(IEnumFilters** filters) override {
        if (!filters) return E_POINTER;
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        std::vector<IBaseFilter*> list;
        // A snapshot holding its own references; later additions or removals do not change it.
        for (auto& f : m_filters) list.push_back(f.filter);
        auto* e = new ListEnum<IEnumFilters, IBaseFilter>(list, GUID_NULL);
        e->AddRef();
        *filters = e;
        return S_OK;
    }
    STDMETHODIMP FindFilterByName(LPCWSTR name, IBaseFilter** filter) override {
        if (!name || !filter) return E_POINTER;
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        *filter = nullptr;
        for (auto& f : m_filters)
            if (f.name == name) return GetInterface(f.filter, (void**)filter);
        return VFW_E_NOT_FOUND;
    }
    STDMETHODIMP ConnectDirect(IPin* output, IPin* input, const AM_MEDIA_TYPE* type) override {
        if (!output || !input) return E_POINTER;
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        // Connections are made only while stopped. The output pin's Connect negotiates, using
        // `type` or, when it is null, any type.
        if (m_state != State_Stopped) return VFW_E_NOT_STOPPED;
        PIN_DIRECTION d;
        if (FAILED(output->QueryDirection(&d)) || d != PINDIR_OUTPUT) return VFW_E_INVALID_DIRECTION;
        if (FAILED(input->QueryDirection(&d)) || d != PINDIR_INPUT) return VFW_E_INVALID_DIRECTION;
        return output->Connect(input, type);
    }
    STDMETHODIMP Reconnect(IPin*) override { return E_NOTIMPL; }
    STDMETHODIMP Disconnect(IPin* pin) override {
        if (!pin) return E_POINTER;
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        // Only this pin's side is cleared; its peer stays connected until disconnected too.
        return pin->Disconnect();
    }
    STDMETHODIMP SetDefaultSyncSource() override { return S_OK; }

    // ---- IGraphBuilder
    STDMETHODIMP Connect(IPin* output, IPin* input) override { return ConnectDirect(output, input, nullptr); }
    STDMETHODIMP Render(IPin*) override { return E_NOTIMPL; }
    STDMETHODIMP RenderFile(LPCWSTR, LPCWSTR) override { return E_NOTIMPL; }
    STDMETHODIMP AddSourceFilter(LPCWSTR file, LPCWSTR name, IBaseFilter** filter) override {
        if (!file || !filter) return E_POINTER;
        *filter = nullptr;
        IBaseFilter* source = nullptr;
        // Only WAVE PCM files are understood; any other file fails here.
        HRESULT hr = createWavSource(file, &source);
        if (FAILED(hr)) return hr;
        // Without a name, the file path becomes the filter's name.
        hr = AddFilter(source, name ? name : file);
        if (FAILED(hr)) {
            source->Release();
            return hr;
        }
        *filter = source;
        return S_OK;
    }
    STDMETHODIMP SetLogFile(DWORD_PTR) override { return S_OK; }
    STDMETHODIMP Abort() override { return S_OK; }
    STDMETHODIMP ShouldOperationContinue() override { return S_OK; }

    // ---- IMediaControl
    STDMETHODIMP Run() override {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        // Already running: nothing is restarted.
        if (m_state == State_Running) return S_OK;
        std::vector<IBaseFilter*> order = upstreamFirst();
        // Downstream filters first, so that a source finds its receivers ready.
        for (auto it = order.rbegin(); it != order.rend(); ++it) {
            // Example: source → compressor → mux → writer runs the writer first, then the mux, the
            // compressor and the source.
            HRESULT hr = (*it)->Run(0);
            if (FAILED(hr)) {
                // On failure every filter is stopped, those already running included, and m_state
                // keeps its old value.
                stopAll(order);
                return hr;
            }
        }
        m_state = State_Running;
        return S_OK;
    }
    STDMETHODIMP Pause() override {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        // No early return: pausing from any state reaches every filter.
        std::vector<IBaseFilter*> order = upstreamFirst();
        for (auto it = order.rbegin(); it != order.rend(); ++it) {
            HRESULT hr = (*it)->Pause();
            if (FAILED(hr)) {
                stopAll(order);
                return hr;
            }
        }
        m_state = State_Paused;
        return S_OK;
    }
    STDMETHODIMP Stop() override {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        std::vector<IBaseFilter*> order = upstreamFirst();
        // Sources stop first, so nothing pushes into a stopped receiver. The state becomes Stopped
        // even when a filter failed.
        HRESULT hr = stopAll(order);
        m_state = State_Stopped;
        return hr;
    }
    STDMETHODIMP StopWhenReady() override { return Stop(); }
    // The timeout is ignored; the recorded state is returned at once.
    STDMETHODIMP GetState(LONG, OAFilterState* state) override {
        if (!state) return E_POINTER;
        *state = m_state;
        return S_OK;
    }

    // ---- IMediaEvent
    STDMETHODIMP GetEventHandle(OAEVENT*) override { return E_NOTIMPL; }
    STDMETHODIMP GetEvent(long* code, LONG_PTR* param1, LONG_PTR* param2, long timeout) override {
        if (!code || !param1 || !param2) return E_POINTER;
        std::unique_lock<std::mutex> lock(m_eventMutex);
        auto ready = [this] { return !m_events.empty(); };
        // Events come out in arrival order. A negative timeout waits without limit; otherwise an
        // empty queue gives E_ABORT after `timeout` milliseconds, and 0 only polls.
        if (timeout < 0) {
            m_eventReady.wait(lock, ready);
        } else if (!m_eventReady.wait_for(lock, std::chrono::milliseconds(timeout), ready)) {
            return E_ABORT;
        }
        Event e = m_events.front();
        m_events.pop_front();
        *code = e.code;
        *param1 = e.param1;
        *param2 = e.param2;
        return S_OK;
    }
    STDMETHODIMP WaitForCompletion(long timeout, long* code) override {
        if (!code) return E_POINTER;
        *code = 0;
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout < 0 ? 0 : timeout);
        std::unique_lock<std::mutex> lock(m_eventMutex);
        for (;;) {
            // Scans the whole queue for the first completion, error abort or user abort. It
            // removes only that event and leaves the others for GetEvent.
            for (auto it = m_events.begin(); it != m_events.end(); ++it) {
                if (it->code == EC_COMPLETE || it->code == EC_ERRORABORT || it->code == EC_USERABORT) {
                    *code = it->code;
                    m_events.erase(it);
                    return S_OK;
                }
            }
            // The deadline is fixed once, so unrelated events do not extend it. A wakeup without a
            // completion event loops back to scan again; a negative timeout waits without limit.
            if (timeout >= 0 && m_eventReady.wait_until(lock, until) == std::cv_status::timeout) return E_ABORT;
            if (timeout < 0) m_eventReady.wait(lock);
        }
    }
    STDMETHODIMP CancelDefaultHandling(long) override { return S_OK; }
    STDMETHODIMP RestoreDefaultHandling(long) override { return S_OK; }
    STDMETHODIMP FreeEventParams(long, LONG_PTR, LONG_PTR) override { return S_OK; }

    // ---- IMediaEventSink
    STDMETHODIMP Notify(long code, LONG_PTR param1, LONG_PTR param2) override {
        std::lock_guard<std::mutex> lock(m_eventMutex);
        if (m_events.size() >= 1000) return E_OUTOFMEMORY;  // nobody reads them
        m_events.push_back({code, param1, param2});
        // notify_all, since GetEvent and WaitForCompletion may both be waiting, for different
        // codes.
        m_eventReady.notify_all();
        return S_OK;
    }

private:
    // Runs only after the last reference is gone, so it takes no lock.
    ~FilterGraph() {
        std::vector<IBaseFilter*> order = upstreamFirst();
        stopAll(order);
        // The connections hold references across filters: break them before letting go.
        for (auto& f : m_filters) disconnectPins(f.filter);
        for (auto& f : m_filters) {
            f.filter->JoinFilterGraph(nullptr, nullptr);
            f.filter->Release();
        }
    }

    static void disconnectPins(IBaseFilter* filter) {
        std::vector<IPin*> pins = pinsOf(filter);
        for (IPin* p : pins) {
            IPin* other = nullptr;
            // Both ends are disconnected, since Disconnect clears only one side. The peer
            // reference from ConnectedTo is released after.
            if (SUCCEEDED(p->ConnectedTo(&other)) && other) {
                other->Disconnect();
                other->Release();
            }
            p->Disconnect();
        }
        releaseAll(pins);
    }

    // Every filter is asked even after a failure; the first failure is the result.
    HRESULT stopAll(const std::vector<IBaseFilter*>& order) {
        HRESULT result = S_OK;
        for (IBaseFilter* f : order) {
            HRESULT hr = f->Stop();
            if (FAILED(hr) && SUCCEEDED(result)) result = hr;
        }
        return result;
    }

    // The filters ordered so that every filter comes after those feeding it (sources first).
    std::vector<IBaseFilter*> upstreamFirst() {
        size_t n = m_filters.size();
        std::vector<int> depth(n, 0);
        std::vector<std::vector<size_t>> feeders(n);
        // feeders[i] lists the graph's filters connected to filter i's input pins. A peer filter
        // outside this graph is ignored.
        for (size_t i = 0; i < n; ++i) {
            std::vector<IPin*> pins = pinsOf(m_filters[i].filter);
            for (IPin* p : pins) {
                PIN_DIRECTION d;
                IPin* other = nullptr;
                if (FAILED(p->QueryDirection(&d)) || d != PINDIR_INPUT) continue;
                if (FAILED(p->ConnectedTo(&other)) || !other) continue;
                IBaseFilter* up = filterOf(other);
                other->Release();
                for (size_t j = 0; j < n && up; ++j)
                    if (m_filters[j].filter == up) feeders[i].push_back(j);
                release(up);
            }
            releaseAll(pins);
        }
        // Longest path from a source; n passes settle any graph without a cycle.
        for (size_t pass = 0; pass < n; ++pass) {
            bool changed = false;
            for (size_t i = 0; i < n; ++i)
                for (size_t j : feeders[i])
                    if (depth[j] + 1 > depth[i] && depth[j] < (int)n) {
                        depth[i] = depth[j] + 1;
                        changed = true;
                    }
            if (!changed) break;
        }
        std::vector<size_t> index(n);
        for (size_t i = 0; i < n; ++i) index[i] = i;
        // stable_sort keeps insertion order among filters of equal depth, so unconnected filters
        // stay in the order they were added.
        std::stable_sort(index.begin(), index.end(), [&](size_t a, size_t b) { return depth[a] < depth[b]; });
        std::vector<IBaseFilter*> order;
        for (size_t i : index) order.push_back(m_filters[i].filter);
        return order;
    }

    struct Entry {
        IBaseFilter* filter;
        std::wstring name;
    };
    std::atomic<long> m_ref{0};
    std::recursive_mutex m_mutex;
    std::vector<Entry> m_filters;
    int m_unnamed = 0;
    // Atomic because GetState reads it without the graph mutex.
    std::atomic<OAFilterState> m_state{State_Stopped};
    std::mutex m_eventMutex;
    std::condition_variable m_eventReady;
    std::deque<Event> m_events;
};

// ---- the capture graph builder --------------------------------------------------------------

bool offersMajorType(IPin* pin, const GUID& major) {
    // Looks at up to 64 of the pin's offered types, freeing each, and stops at the first with the
    // major type.
    IEnumMediaTypes* e = nullptr;
    if (FAILED(pin->EnumMediaTypes(&e)) || !e) return false;
    bool found = false;
    AM_MEDIA_TYPE* t = nullptr;
    ULONG n = 0;
    for (int i = 0; i < 64 && !found && e->Next(1, &t, &n) == S_OK && n == 1; ++i) {
        found = t->majortype == major;
        DeleteMediaType(t);
    }
    e->Release();
    return found;
}

bool pinHasCategory(IPin* pin, const GUID& category) {
    IPinCategoryInternal* c = nullptr;
    // A pin without the internal interface has no category and never matches.
    if (FAILED(pin->QueryInterface(IID_IPinCategoryInternal, (void**)&c)) || !c) return false;
    GUID g = GUID_NULL;
    c->GetCategory(&g);
    c->Release();
    return g == category;
}

// The index-th pin of `filter` with the direction, category and major type asked for.
IPin* findPin(IBaseFilter* filter, PIN_DIRECTION direction, const GUID* category, const GUID* type,
              bool unconnected, int index) {
    std::vector<IPin*> pins = pinsOf(filter);
    IPin* found = nullptr;
    for (IPin* p : pins) {
        PIN_DIRECTION d;
        if (FAILED(p->QueryDirection(&d)) || d != direction) continue;
        if (unconnected) {
            IPin* other = nullptr;
            if (SUCCEEDED(p->ConnectedTo(&other)) && other) {
                other->Release();
                continue;
            }
        }
        // A null or GUID_NULL category or type means no test on it.
        if (category && *category != GUID_NULL && !pinHasCategory(p, *category)) continue;
        if (type && *type != GUID_NULL && !offersMajorType(p, *type)) continue;
        // index counts only pins that passed every test: index 1 skips the first match and returns
        // the second.
        if (index-- > 0) continue;
        found = p;
        // The returned pin keeps its own reference after releaseAll drops the list's.
        found->AddRef();
        break;
    }
    releaseAll(pins);
    return found;
}

bool inGraph(IBaseFilter* filter) {
    FILTER_INFO info;
    if (FAILED(filter->QueryFilterInfo(&info))) return false;
    // True for membership in any graph, not only a given one.
    bool in = info.pGraph != nullptr;
    release(info.pGraph);
    return in;
}

// Works on one graph, set by SetFiltergraph or made on first need, and holds a reference to it
// until destroyed.
class CaptureGraphBuilder final : public ICaptureGraphBuilder2 {
public:
    STDMETHODIMP QueryInterface(REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_ICaptureGraphBuilder2) return GetInterface(this, object);
        *object = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return (ULONG)++m_ref; }
    STDMETHODIMP_(ULONG) Release() override {
        long n = --m_ref;
        if (n == 0) delete this;
        return (ULONG)n;
    }

    STDMETHODIMP SetFiltergraph(IGraphBuilder* graph) override {
        if (!graph) return E_POINTER;
        // The graph can be set only once, and not after one was made on demand.
        if (m_graph) return E_UNEXPECTED;
        graph->AddRef();
        m_graph = graph;
        return S_OK;
    }
    STDMETHODIMP GetFiltergraph(IGraphBuilder** graph) override {
        if (!graph) return E_POINTER;
        *graph = nullptr;
        HRESULT hr = ensureGraph();
        if (FAILED(hr)) return hr;
        return GetInterface(m_graph, (void**)graph);
    }
    STDMETHODIMP SetOutputFileName(const GUID* type, LPCOLESTR file, IBaseFilter** multiplexer,
                                   IFileSinkFilter** sink) override {
        if (!type || !file || !multiplexer) return E_POINTER;
        *multiplexer = nullptr;
        if (sink) *sink = nullptr;
        // Only AVI output exists.
        if (*type != MEDIASUBTYPE_Avi) return E_INVALIDARG;
        HRESULT hr = ensureGraph();
        if (FAILED(hr)) return hr;
        IBaseFilter* mux = createAviMux();
        IBaseFilter* writer = createFileWriter(file);
        IPin* out = nullptr;
        IPin* in = nullptr;
        hr = m_graph->AddFilter(mux, L"AVI Mux");
        if (SUCCEEDED(hr)) hr = m_graph->AddFilter(writer, L"File writer");
        if (SUCCEEDED(hr)) {
            out = findPin(mux, PINDIR_OUTPUT, nullptr, nullptr, true, 0);
            in = findPin(writer, PINDIR_INPUT, nullptr, nullptr, true, 0);
            hr = out && in ? m_graph->Connect(out, in) : E_UNEXPECTED;
        }
        release(out);
        release(in);
        // The sink interface reference goes to the caller.
        if (SUCCEEDED(hr) && sink) hr = writer->QueryInterface(IID_IFileSinkFilter, (void**)sink);
        // On any failure both filters are removed (removing one never added just answers not
        // found) and the mux's creator reference is dropped. On success the caller receives that
        // reference.
        if (FAILED(hr)) {
            m_graph->RemoveFilter(mux);
            m_graph->RemoveFilter(writer);
            mux->Release();
        } else {
            *multiplexer = mux;
        }
        // The writer's creator reference is dropped either way; on success the graph's reference
        // keeps it alive.
        writer->Release();
        return hr;
    }
    STDMETHODIMP FindInterface(const GUID*, const GUID*, IBaseFilter*, REFIID, void** object) override {
        if (object) *object = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP RenderStream(const GUID* category, const GUID* type, IUnknown* source, IBaseFilter* intermediate,
                              IBaseFilter* sink) override {
        if (!source) return E_POINTER;
        if (!sink) return E_NOTIMPL;  // no default renderers
        HRESULT hr = ensureGraph();
        if (FAILED(hr)) return hr;
        IPin* out = nullptr;
        IBaseFilter* sourceFilter = nullptr;
        // A pin source must be an output and is used as given; its filter is not added. A filter
        // source joins the graph if it is in none, and its first free output with the category and
        // type is used.
        if (SUCCEEDED(source->QueryInterface(IID_IPin, (void**)&out)) && out) {
            PIN_DIRECTION d;
            if (FAILED(out->QueryDirection(&d)) || d != PINDIR_OUTPUT) {
                out->Release();
                return VFW_E_INVALID_DIRECTION;
            }
        } else if (SUCCEEDED(source->QueryInterface(IID_IBaseFilter, (void**)&sourceFilter)) && sourceFilter) {
            hr = addIfMissing(sourceFilter);
            if (SUCCEEDED(hr)) {
                out = findPin(sourceFilter, PINDIR_OUTPUT, category, type, true, 0);
                // Asking for preview on a filter with no free preview pin falls back to its
                // capture pin.
                if (!out && category && *category == PIN_CATEGORY_PREVIEW)
                    out = findPin(sourceFilter, PINDIR_OUTPUT, &PIN_CATEGORY_CAPTURE, type, true, 0);
            }
            sourceFilter->Release();
            if (FAILED(hr)) return hr;
            if (!out) return E_FAIL;
        } else {
            // The source is neither a pin nor a filter.
            return E_NOINTERFACE;
        }
        if (intermediate) {
            hr = addIfMissing(intermediate);
            if (SUCCEEDED(hr)) hr = connectToFilter(out, intermediate);
            release(out);
            if (FAILED(hr)) return hr;
            // The intermediate's first free output continues the chain to the sink.
            out = findPin(intermediate, PINDIR_OUTPUT, nullptr, nullptr, true, 0);
            if (!out) return E_FAIL;
        }
        hr = addIfMissing(sink);
        if (SUCCEEDED(hr)) hr = connectToFilter(out, sink);
        release(out);
        return hr;
    }
    STDMETHODIMP ControlStream(const GUID*, const GUID*, IBaseFilter*, REFERENCE_TIME*, REFERENCE_TIME*, WORD,
                               WORD) override {
        return E_NOTIMPL;
    }
    STDMETHODIMP AllocCapFile(LPCOLESTR, DWORDLONG) override { return E_NOTIMPL; }
    STDMETHODIMP CopyCaptureFile(LPOLESTR, LPOLESTR, int, IAMCopyCaptureFileProgress*) override { return E_NOTIMPL; }
    STDMETHODIMP FindPin(IUnknown* source, PIN_DIRECTION direction, const GUID* category, const GUID* type,
                         BOOL unconnected, int index, IPin** pin) override {
        if (!source || !pin) return E_POINTER;
        *pin = nullptr;
        IBaseFilter* filter = nullptr;
        if (FAILED(source->QueryInterface(IID_IBaseFilter, (void**)&filter)) || !filter) return E_NOINTERFACE;
        *pin = findPin(filter, direction, category, type, unconnected != 0, index);
        filter->Release();
        // E_FAIL when no pin matches; any nonzero BOOL asks for unconnected pins.
        return *pin ? S_OK : E_FAIL;
    }

private:
    ~CaptureGraphBuilder() { release(m_graph); }

    HRESULT ensureGraph() {
        if (m_graph) return S_OK;
        // The new graph's only reference is the one stored in m_graph.
        return createFilterGraph(IID_IGraphBuilder, (void**)&m_graph);
    }
    // A filter already in some graph, this one or another, is left where it is.
    HRESULT addIfMissing(IBaseFilter* filter) { return inGraph(filter) ? S_OK : m_graph->AddFilter(filter, nullptr); }

    // Connects `out` to the first free input pin of `filter` that takes it.
    HRESULT connectToFilter(IPin* out, IBaseFilter* filter) {
        HRESULT last = VFW_E_CANNOT_CONNECT;
        // Tries up to 16 inputs. A failed attempt leaves the pin free, so index i among free pins
        // is the next untried one. Returns the last failure, or VFW_E_CANNOT_CONNECT when no free
        // input exists.
        for (int i = 0; i < 16; ++i) {
            IPin* in = findPin(filter, PINDIR_INPUT, nullptr, nullptr, true, i);
            if (!in) break;
            HRESULT hr = m_graph->Connect(out, in);
            in->Release();
            if (SUCCEEDED(hr)) return hr;
            last = hr;
        }
        return last;
    }

    std::atomic<long> m_ref{0};
    IGraphBuilder* m_graph = nullptr;
};

}  // namespace

HRESULT createFilterGraph(REFIID iid, void** object) {
    FilterGraph* g = new FilterGraph();
    // The temporary reference keeps the graph alive through the query; a failed query deletes it.
    g->AddRef();
    HRESULT hr = g->QueryInterface(iid, object);
    g->Release();
    return hr;
}

HRESULT createCaptureGraphBuilder(REFIID iid, void** object) {
    CaptureGraphBuilder* b = new CaptureGraphBuilder();
    // Same pattern: a failed query deletes the builder, a successful one leaves the caller the
    // only reference.
    b->AddRef();
    HRESULT hr = b->QueryInterface(iid, object);
    b->Release();
    return hr;
}

}  // namespace dshow
}  // namespace trv
