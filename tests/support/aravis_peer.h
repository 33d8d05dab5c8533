/* The aravis side of the comparisons (node-map benchmark and peer test), behind a plain C
 * interface so the C++ programs need no glib headers. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct AravisPeer AravisPeer;

/* Builds aravis's node map for `xml` over a device whose registers live in memory (zero until
 * written) with the register cache enabled. NULL on failure. */
AravisPeer* aravis_peer_new(const char* xml, size_t size);
/* The same for a zipped description: the first entry whose name ends in ".xml", unzipped with
 * aravis's own reader. NULL when there is none or it does not load. */
AravisPeer* aravis_peer_new_from_zip(const char* zip, size_t size);
void aravis_peer_free(AravisPeer* peer);
/* The integer (enumeration) node `name` when it reads without error, else NULL; looked up once
 * so the timed loops measure value access alone. */
void* aravis_peer_integer(AravisPeer* peer, const char* name);
void* aravis_peer_enumeration(AravisPeer* peer, const char* name);
int64_t aravis_integer_get(void* node);
void aravis_integer_set(void* node, int64_t value);
int64_t aravis_enumeration_get(void* node);
/* The feature tree from "Root" in pre-order, one line per node: depth, interface type (the
 * names of our walk) and name, separated by tabs; the same rules as our walk (a category already on
 * the path is not entered again, depth 64 at most, names that resolve to no node left out).
 * malloc'ed; NULL without "Root". */
char* aravis_peer_walk(AravisPeer* peer);
/* The description of aravis's in-process fake camera, malloc'ed and terminated; NULL when the
 * fake device cannot be made. */
char* aravis_fake_camera_xml(size_t* size);

#ifdef __cplusplus
}
#endif
