/*
 * ResourceLibrary.h - the plain C interface of a program's English resource
 * library (for example kv-explorerEng.so beside kv-explorer).
 *
 * The library carries the same string numbers as the program's built-in
 * German table, with English texts. It exports one function, named by
 * KV_STRING_RESOURCES_SYMBOL, that answers a pointer to its table and stores
 * the number of entries in *count. The table and its texts are static data of
 * the library; the caller copies what it needs and never frees anything.
 * Texts are UTF-8. A command's string holds the status text and the tooltip
 * separated by "\n".
 */
#ifndef KV_RESOURCE_LIBRARY_H
#define KV_RESOURCE_LIBRARY_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KVStringResource {
    unsigned int id;
    const char *text;
} KVStringResource;

typedef const KVStringResource *(*KVStringResourcesFn)(int *count);

#define KV_STRING_RESOURCES_SYMBOL "KVStringResources"

#ifdef __cplusplus
}
#endif

#endif /* KV_RESOURCE_LIBRARY_H */
