/* A memory-backed ArvDevice: the documented way to give ArvGc a register space. */
#include "aravis_peer.h"

#include <arv.h>
#include <stdlib.h>
#include <string.h>

#define MEMORY_SIZE (1u << 20)

typedef struct {
    ArvDevice parent;
    guint8* memory;
    ArvGc* gc;
} MemDevice;

typedef struct {
    ArvDeviceClass parent_class;
} MemDeviceClass;

GType mem_device_get_type(void);
G_DEFINE_TYPE(MemDevice, mem_device, ARV_TYPE_DEVICE)

/* Addresses fold into 1 MiB: every register reads as zero until written, as in our port. */
static gboolean mem_read(ArvDevice* device, guint64 address, guint32 size, void* buffer,
                         GError** error) {
    MemDevice* self = (MemDevice*)device;
    (void)error;
    for (guint32 i = 0; i < size; i++)
        ((guint8*)buffer)[i] = self->memory[(address + i) & (MEMORY_SIZE - 1)];
    return TRUE;
}

static gboolean mem_write(ArvDevice* device, guint64 address, guint32 size, void* buffer,
                          GError** error) {
    MemDevice* self = (MemDevice*)device;
    (void)error;
    for (guint32 i = 0; i < size; i++)
        self->memory[(address + i) & (MEMORY_SIZE - 1)] = ((guint8*)buffer)[i];
    return TRUE;
}

static gboolean mem_read_register(ArvDevice* device, guint64 address, guint32* value,
                                  GError** error) {
    return mem_read(device, address, 4, value, error);
}

static gboolean mem_write_register(ArvDevice* device, guint64 address, guint32 value,
                                   GError** error) {
    return mem_write(device, address, 4, &value, error);
}

static ArvGc* mem_get_genicam(ArvDevice* device) {
    return ((MemDevice*)device)->gc;
}

static void mem_device_init(MemDevice* self) {
    self->memory = g_malloc0(MEMORY_SIZE);
    self->gc = NULL;
}

static void mem_device_finalize(GObject* object) {
    MemDevice* self = (MemDevice*)object;
    g_clear_object(&self->gc);
    g_free(self->memory);
    G_OBJECT_CLASS(mem_device_parent_class)->finalize(object);
}

static void mem_device_class_init(MemDeviceClass* klass) {
    ArvDeviceClass* device_class = ARV_DEVICE_CLASS(klass);
    G_OBJECT_CLASS(klass)->finalize = mem_device_finalize;
    device_class->read_memory = mem_read;
    device_class->write_memory = mem_write;
    device_class->read_register = mem_read_register;
    device_class->write_register = mem_write_register;
    device_class->get_genicam = mem_get_genicam;
}

struct AravisPeer {
    MemDevice* device;
};

AravisPeer* aravis_peer_new(const char* xml, size_t size) {
    MemDevice* device = g_object_new(mem_device_get_type(), NULL);
    device->gc = arv_gc_new(ARV_DEVICE(device), xml, size);
    if (!device->gc) {
        g_object_unref(device);
        return NULL;
    }
    arv_gc_set_register_cache_policy(device->gc, ARV_REGISTER_CACHE_POLICY_ENABLE);
    AravisPeer* peer = g_new0(AravisPeer, 1);
    peer->device = device;
    return peer;
}

AravisPeer* aravis_peer_new_from_zip(const char* zip, size_t size) {
    ArvZip* archive = arv_zip_new(zip, size);
    if (!archive) return NULL;
    AravisPeer* peer = NULL;
    for (const GSList* f = arv_zip_get_file_list(archive); f; f = f->next) {
        const char* name = arv_zip_file_get_name(f->data);
        const size_t length = name ? strlen(name) : 0;
        if (length < 4 || g_ascii_strcasecmp(name + length - 4, ".xml") != 0) continue;
        size_t n = 0;
        char* xml = arv_zip_get_file(archive, name, &n);
        if (xml) peer = aravis_peer_new(xml, n);
        g_free(xml);
        break;
    }
    arv_zip_free(archive);
    return peer;
}

void aravis_peer_free(AravisPeer* peer) {
    if (!peer) return;
    g_object_unref(peer->device);
    g_free(peer);
}

void* aravis_peer_integer(AravisPeer* peer, const char* name) {
    ArvGcNode* n = arv_gc_get_node(peer->device->gc, name);
    if (!n || !ARV_IS_GC_INTEGER(n)) return NULL;
    GError* error = NULL;
    arv_gc_integer_get_value(ARV_GC_INTEGER(n), &error);
    if (error) {
        g_error_free(error);
        return NULL;
    }
    return n;
}

void* aravis_peer_enumeration(AravisPeer* peer, const char* name) {
    ArvGcNode* n = arv_gc_get_node(peer->device->gc, name);
    if (!n || !ARV_IS_GC_ENUMERATION(n)) return NULL;
    GError* error = NULL;
    arv_gc_enumeration_get_int_value(ARV_GC_ENUMERATION(n), &error);
    if (error) {
        g_error_free(error);
        return NULL;
    }
    return n;
}

int64_t aravis_integer_get(void* node) {
    GError* error = NULL;
    gint64 v = arv_gc_integer_get_value(ARV_GC_INTEGER(node), &error);
    if (error) g_error_free(error);
    return v;
}

void aravis_integer_set(void* node, int64_t value) {
    GError* error = NULL;
    arv_gc_integer_set_value(ARV_GC_INTEGER(node), value, &error);
    if (error) g_error_free(error);
}

int64_t aravis_enumeration_get(void* node) {
    GError* error = NULL;
    gint64 v = arv_gc_enumeration_get_int_value(ARV_GC_ENUMERATION(node), &error);
    if (error) g_error_free(error);
    return v;
}

/* The interface a node offers, told from the aravis object's own type (not from its element
 * name), in the order that separates nodes implementing several interfaces. */
static const char* interface_name(ArvGcNode* node) {
    if (ARV_IS_GC_CATEGORY(node)) return "ICategory";
    if (ARV_IS_GC_ENUMERATION(node)) return "IEnumeration";
    if (ARV_IS_GC_ENUM_ENTRY(node)) return "IEnumEntry";
    if (ARV_IS_GC_COMMAND(node)) return "ICommand";
    if (ARV_IS_GC_BOOLEAN(node)) return "IBoolean";
    if (ARV_IS_GC_STRING(node)) return "IString";
    if (ARV_IS_GC_FLOAT(node)) return "IFloat";
    if (ARV_IS_GC_INTEGER(node)) return "IInteger";
    if (ARV_IS_GC_REGISTER(node)) return "IRegister";
    if (ARV_IS_GC_PORT(node)) return "IPort";
    return "IValue";
}

#define WALK_MAX_DEPTH 64

static void walk(ArvGc* gc, ArvGcNode* node, const char* name, int depth, GPtrArray* path,
                 GString* out) {
    g_string_append_printf(out, "%d\t%s\t%s\n", depth, interface_name(node), name);
    if (!ARV_IS_GC_CATEGORY(node) || depth >= WALK_MAX_DEPTH) return;
    for (guint i = 0; i < path->len; i++)
        if (g_ptr_array_index(path, i) == node) return;
    g_ptr_array_add(path, node);
    for (const GSList* f = arv_gc_category_get_features(ARV_GC_CATEGORY(node)); f; f = f->next) {
        ArvGcNode* child = arv_gc_get_node(gc, f->data);
        if (!child) continue;
        gboolean on_path = FALSE;
        for (guint i = 0; i < path->len; i++)
            if (g_ptr_array_index(path, i) == child) on_path = TRUE;
        if (!on_path) walk(gc, child, f->data, depth + 1, path, out);
    }
    g_ptr_array_remove_index(path, path->len - 1);
}

char* aravis_peer_walk(AravisPeer* peer) {
    ArvGc* gc = peer->device->gc;
    ArvGcNode* root = arv_gc_get_node(gc, "Root");
    if (!root) return NULL;
    GString* out = g_string_new(NULL);
    GPtrArray* path = g_ptr_array_new();
    walk(gc, root, "Root", 0, path, out);
    g_ptr_array_free(path, TRUE);
    /* Handed over in malloc'ed memory so the caller needs no glib. */
    char* text = strdup(out->str);
    g_string_free(out, TRUE);
    return text;
}

char* aravis_fake_camera_xml(size_t* size) {
    GError* error = NULL;
    ArvDevice* device = arv_fake_device_new("PEER0001", &error);
    if (!device) {
        if (error) g_error_free(error);
        return NULL;
    }
    size_t n = 0;
    const char* xml = arv_device_get_genicam_xml(device, &n);
    char* copy = NULL;
    if (xml) {
        copy = malloc(n + 1);
        memcpy(copy, xml, n);
        copy[n] = 0;
        *size = n;
    }
    g_object_unref(device);
    return copy;
}
