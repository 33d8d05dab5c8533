// Arbitrary bytes as a description (plain or zipped): load, connect a memory port, walk every
// feature, touch every node's value, range and access mode, write back what reads, poll.
#include "genicam/genapi.h"
#include "genicam/walk.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace genicam;
    NodeMapRef map;
    try {
        map.Load(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const GenericException&) {
        return 0;
    }
    MemoryPort port;
    map.Connect(&port);
    WalkFeatures(*map.GetNodeMap(), [](int depth, INode* n) { (void)WalkLine(depth, n); });
    for (INode* n : map.GetNodeMap()->GetNodes()) {
        (void)n->GetAccessMode();
        (void)n->GetParents();
        try {
            if (auto* i = dynamic_cast<IInteger*>(n)) {
                (void)i->GetMin();
                (void)i->GetMax();
                (void)i->GetInc();
                i->SetValue(i->GetValue());
            } else if (auto* f = dynamic_cast<IFloat*>(n)) {
                (void)f->GetMin();
                f->SetValue(f->GetValue());
            } else if (auto* e = dynamic_cast<IEnumeration*>(n)) {
                for (IEnumEntry* entry : e->GetEntries())
                    e->SetIntValue(entry->GetValue());
            } else if (auto* c = dynamic_cast<ICommand*>(n)) {
                c->Execute();
                (void)c->IsDone();
            } else if (auto* s = dynamic_cast<IString*>(n)) {
                s->SetValue(s->GetValue());
            }
        } catch (const GenericException&) {
        }
    }
    map.Poll(1000);
    return 0;
}
