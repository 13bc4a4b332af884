// libzip, loaded the first time a ZIP archive is opened. Linked in the usual
// way, the library and what it needs (libcrypto, liblzma, libzstd, libbz2)
// were loaded and bound at every start of every archiver, which took more
// than half the time of "pkzip --help" and of a small LHarc or pkpak run
// that never reads a ZIP. Each function below stands in for libzip's own of
// the same name and type (zip.h declares them; a definition that differed
// would not compile) and hands the call on to it. A libzip that cannot be
// loaded ends the run the way the dynamic loader would have ended it, only
// later: with the reason on stderr.
#include <dlfcn.h>
#include <zip.h>

#include <cstdio>
#include <cstdlib>

#include "dos/drives/archiver_status.h"

namespace {

// Gives the one handle shared by all forwarders. It is never passed to dlclose, so the function
// pointers they keep stay valid until the process ends.
void* Library() {
    // The initialiser of a local static runs once, on the first call, and other threads arriving
    // meanwhile wait for it. As a failed load ends the process inside it, the handle returned is
    // never null.
    static void* const library = [] {
        // RTLD_NOW binds every function the library needs right here, so an unusable dependency
        // shows up at loading and not halfway through an archive. RTLD_LOCAL keeps its symbols,
        // and those of the libraries it brings in, out of the lookups of libraries loaded later.
        void* handle = ::dlopen(ZK_LIBZIP_SONAME, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            // dlerror describes the latest failure of a dl function, so it is read before any
            // other such call can replace the text.
            std::fprintf(stderr, "zkarc: cannot load %s: %s\n", ZK_LIBZIP_SONAME, ::dlerror());
            std::fflush(stderr);
            // Leaves at once, without atexit handlers or static destructors. Returning is no
            // choice: a forwarder has no libzip function to call and no error value that would
            // suit every result type.
            std::_Exit(zkarc::kExitIo);
        }
        return handle;
    }();
    return library;
}

// Looks up one function by its exported name, loading the library first if need be. It returns an
// address or not at all, so the forwarders call the result without a check.
void* Symbol(const char* name) {
    // The search starts from the library's own handle. A search of the whole program could find
    // the forwarder of the same name, which would then call itself without end.
    void* symbol = ::dlsym(Library(), name);
    // A libzip that loads but lacks a function stops only a run that calls that function, since
    // each name is looked up on its own first call.
    if (symbol == nullptr) {
        std::fprintf(stderr, "zkarc: %s lacks %s\n", ZK_LIBZIP_SONAME, name);
        std::fflush(stderr);
        std::_Exit(zkarc::kExitIo);
    }
    return symbol;
}

}  // namespace

// Both lists come with their parentheses and are pasted as they stand, so for zip_delete the body
// ends in "return real (a0, a1);". The static pointer makes the first call pay for the lookup and
// later ones for little more than an indirect call. Its type is taken from the declaration in
// zip.h. For a void function the return is still valid C++, as the call it returns is void too.
#define ZK_LIBZIP_FORWARD(result, name, parameters, arguments)                       \
    extern "C" result name parameters {                                              \
        static const auto real = reinterpret_cast<decltype(&::name)>(Symbol(#name)); \
        return real arguments;                                                       \
    }

// One line for each function handed on, with the result type, the name, the typed parameters and
// the same parameters as bare names in the same order. The compiler holds the types against zip.h,
// but two arguments of the same type swapped in the last list would pass unnoticed. A function
// without parameters still needs both pairs of parentheses, as zip_libzip_version shows.
ZK_LIBZIP_FORWARD(int, zip_close, (zip_t * a0), (a0))
ZK_LIBZIP_FORWARD(int, zip_compression_method_supported, (zip_int32_t a0, int a1), (a0, a1))
ZK_LIBZIP_FORWARD(int, zip_delete, (zip_t * a0, zip_uint64_t a1), (a0, a1))
ZK_LIBZIP_FORWARD(void, zip_discard, (zip_t * a0), (a0))
ZK_LIBZIP_FORWARD(int, zip_encryption_method_supported, (zip_uint16_t a0, int a1), (a0, a1))
ZK_LIBZIP_FORWARD(int, zip_error_code_system, (const zip_error_t* a0), (a0))
ZK_LIBZIP_FORWARD(int, zip_error_code_zip, (const zip_error_t* a0), (a0))
ZK_LIBZIP_FORWARD(void, zip_error_fini, (zip_error_t * a0), (a0))
ZK_LIBZIP_FORWARD(void, zip_error_init, (zip_error_t * a0), (a0))
ZK_LIBZIP_FORWARD(void, zip_error_init_with_code, (zip_error_t * a0, int a1), (a0, a1))
ZK_LIBZIP_FORWARD(void, zip_error_set, (zip_error_t * a0, int a1, int a2), (a0, a1, a2))
ZK_LIBZIP_FORWARD(const char*, zip_error_strerror, (zip_error_t * a0), (a0))
ZK_LIBZIP_FORWARD(zip_int64_t, zip_error_to_data, (const zip_error_t* a0, void* a1, zip_uint64_t a2), (a0, a1, a2))
ZK_LIBZIP_FORWARD(int, zip_fclose, (zip_file_t * a0), (a0))
ZK_LIBZIP_FORWARD(zip_int64_t, zip_file_add, (zip_t * a0, const char* a1, zip_source_t* a2, zip_flags_t a3),
                  (a0, a1, a2, a3))
ZK_LIBZIP_FORWARD(zip_error_t*, zip_file_get_error, (zip_file_t * a0), (a0))
ZK_LIBZIP_FORWARD(int, zip_file_get_external_attributes,
                  (zip_t * a0, zip_uint64_t a1, zip_flags_t a2, zip_uint8_t* a3, zip_uint32_t* a4),
                  (a0, a1, a2, a3, a4))
ZK_LIBZIP_FORWARD(int, zip_file_rename, (zip_t * a0, zip_uint64_t a1, const char* a2, zip_flags_t a3), (a0, a1, a2, a3))
ZK_LIBZIP_FORWARD(int, zip_file_replace, (zip_t * a0, zip_uint64_t a1, zip_source_t* a2, zip_flags_t a3),
                  (a0, a1, a2, a3))
ZK_LIBZIP_FORWARD(int, zip_file_set_encryption, (zip_t * a0, zip_uint64_t a1, zip_uint16_t a2, const char* a3),
                  (a0, a1, a2, a3))
ZK_LIBZIP_FORWARD(int, zip_file_set_external_attributes,
                  (zip_t * a0, zip_uint64_t a1, zip_flags_t a2, zip_uint8_t a3, zip_uint32_t a4), (a0, a1, a2, a3, a4))
ZK_LIBZIP_FORWARD(int, zip_file_set_mtime, (zip_t * a0, zip_uint64_t a1, time_t a2, zip_flags_t a3), (a0, a1, a2, a3))
ZK_LIBZIP_FORWARD(const char*, zip_file_strerror, (zip_file_t * a0), (a0))
ZK_LIBZIP_FORWARD(zip_file_t*, zip_fopen_index_encrypted, (zip_t * a0, zip_uint64_t a1, zip_flags_t a2, const char* a3),
                  (a0, a1, a2, a3))
ZK_LIBZIP_FORWARD(zip_int64_t, zip_fread, (zip_file_t * a0, void* a1, zip_uint64_t a2), (a0, a1, a2))
ZK_LIBZIP_FORWARD(const char*, zip_get_archive_comment, (zip_t * a0, int* a1, zip_flags_t a2), (a0, a1, a2))
ZK_LIBZIP_FORWARD(zip_error_t*, zip_get_error, (zip_t * a0), (a0))
ZK_LIBZIP_FORWARD(const char*, zip_get_name, (zip_t * a0, zip_uint64_t a1, zip_flags_t a2), (a0, a1, a2))
ZK_LIBZIP_FORWARD(zip_int64_t, zip_get_num_entries, (zip_t * a0, zip_flags_t a1), (a0, a1))
ZK_LIBZIP_FORWARD(const char*, zip_libzip_version, (), ())
ZK_LIBZIP_FORWARD(zip_t*, zip_open, (const char* a0, int a1, int* a2), (a0, a1, a2))
ZK_LIBZIP_FORWARD(zip_t*, zip_open_from_source, (zip_source_t * a0, int a1, zip_error_t* a2), (a0, a1, a2))
ZK_LIBZIP_FORWARD(int, zip_set_file_compression, (zip_t * a0, zip_uint64_t a1, zip_int32_t a2, zip_uint32_t a3),
                  (a0, a1, a2, a3))
ZK_LIBZIP_FORWARD(int, zip_source_close, (zip_source_t * a0), (a0))
ZK_LIBZIP_FORWARD(zip_error_t*, zip_source_error, (zip_source_t * a0), (a0))
ZK_LIBZIP_FORWARD(zip_source_t*, zip_source_file, (zip_t * a0, const char* a1, zip_uint64_t a2, zip_int64_t a3),
                  (a0, a1, a2, a3))
ZK_LIBZIP_FORWARD(zip_source_t*, zip_source_file_create,
                  (const char* a0, zip_uint64_t a1, zip_int64_t a2, zip_error_t* a3), (a0, a1, a2, a3))
ZK_LIBZIP_FORWARD(zip_source_t*, zip_source_filep_create, (FILE * a0, zip_uint64_t a1, zip_int64_t a2, zip_error_t* a3),
                  (a0, a1, a2, a3))
ZK_LIBZIP_FORWARD(void, zip_source_free, (zip_source_t * a0), (a0))
ZK_LIBZIP_FORWARD(zip_source_t*, zip_source_function, (zip_t * a0, zip_source_callback a1, void* a2), (a0, a1, a2))
ZK_LIBZIP_FORWARD(zip_source_t*, zip_source_function_create, (zip_source_callback a0, void* a1, zip_error_t* a2),
                  (a0, a1, a2))
ZK_LIBZIP_FORWARD(int, zip_source_open, (zip_source_t * a0), (a0))
ZK_LIBZIP_FORWARD(zip_int64_t, zip_source_read, (zip_source_t * a0, void* a1, zip_uint64_t a2), (a0, a1, a2))
ZK_LIBZIP_FORWARD(int, zip_source_seek, (zip_source_t * a0, zip_int64_t a1, int a2), (a0, a1, a2))
ZK_LIBZIP_FORWARD(int, zip_source_stat, (zip_source_t * a0, zip_stat_t* a1), (a0, a1))
ZK_LIBZIP_FORWARD(zip_int64_t, zip_source_tell, (zip_source_t * a0), (a0))
ZK_LIBZIP_FORWARD(int, zip_stat_index, (zip_t * a0, zip_uint64_t a1, zip_flags_t a2, zip_stat_t* a3), (a0, a1, a2, a3))
ZK_LIBZIP_FORWARD(void, zip_stat_init, (zip_stat_t * a0), (a0))
ZK_LIBZIP_FORWARD(const char*, zip_strerror, (zip_t * a0), (a0))
ZK_LIBZIP_FORWARD(int, zip_unchange, (zip_t * a0, zip_uint64_t a1), (a0, a1))
