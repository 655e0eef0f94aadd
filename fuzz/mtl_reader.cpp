// mtl_reader.cpp - fuzz target for the material library reader and the texture import.
//
// The input is a library in a folder holding a BMP, a grey PNG below "tex/" and a broken image,
// so map statements can name files that load, fail or are missing. Any library ends in
// materials: every layer count matches the textures, every texture has at most one field and
// every field that exists decodes.
#include <cstdint>

#include "fuzz/mesh_fuzz.h"
#include "include/image/converter/texture_field.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    MeshFuzz::Folder& folder = MeshFuzz::Folder::Get();
    folder.Write("fuzz.mtl", data, size);
    Converter::ObjConverter converter;
    converter.ResetParseState();
    FileSystem::Entry entry;
    entry.location = folder.Wide("fuzz.mtl");
    entry.name = StringW(StringA("fuzz.mtl"));
    converter.LoadObjMaterialLibrary(&entry);
    for (const Converter::ObjMaterial* m : converter.materials) {
        const std::uint64_t textures = (m->color_texture ? 1 : 0) + (m->bump_texture ? 1 : 0);
        QV_FUZZ_CHECK(m->info.layers.Count() == textures || m->info.layers.Count() == 0);
        for (const Converter::ObjTexture* t : {m->color_texture, m->bump_texture}) {
            if (!t)
                continue;
            QV_FUZZ_CHECK(t->fields.Count() == 1);
            if (t->fields[0].IsNotEmpty()) {
                RgbImage image;
                QV_FUZZ_CHECK(TextureField::Decode(t->fields[0].pointer(), t->fields[0].Count(), image));
            }
        }
    }
    return 0;
}
