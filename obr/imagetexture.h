// ImageTexture: the texture of a picture file of the data archive. A ready-made ".dds" file of
// the same name (the name with ".dds" appended) is preferred; otherwise the picture (BMP or
// JPEG) is decoded, resampled into a texture of a suitable size, finished by the texture base and
// written back as such a ".dds" file below the working folder.
#pragma once

#include "common/binfile/binfile.h"
#include "common/binfile/str.h"
#include "obr/image.h"
#include "obr/texture.h"

class ImageTexture : public Texture {
public:
    explicit ImageTexture(Engine* engine);
    ~ImageTexture() override;

    // The archive whose sources share one file object (null: none).
    static void setDefaultArchive(Binfile* archive);

    // The picture's file and name; whether the ".dds" file or else the picture exists.
    bool setSource(Binfile* file, const char* name, bool bottomUp);

    Texture* clone() override;
    // Once: from the ".dds" file when there is one, else from the picture.
    void load() override;
    int getType() override { return IMAGE_TEXTURE; }
    // The decoded picture (the caller releases it); null when missing.
    Image* getImage() override;

    bool createFromDDS();
    void loadDDS();
    void loadImage();
    void saveDDS();

    bool hasDDS() const { return m_hasDDS; }

    // A new texture named `name` with the flags, not loaded, that reads this texture's picture:
    // the ".dds" files it prefers and writes back are those of its own name, so that two
    // textures made differently from one picture keep theirs apart.
    ImageTexture* makeSibling(const String& name, int flags) const;
    // The file the picture is read from: the name, or the picture of the texture it is a
    // sibling of.
    const String& getPictureName() const { return m_picture.isEmpty() ? getName() : m_picture; }

    BinfileRef* m_binf;
    bool m_bottomUp;
    bool m_hasDDS;
    // The flags the texture had before a normal-map use made it a normal map; -1 while it is
    // none (MetaScene::textureForUse).
    int m_flagsBeforeNormalMap;

protected:
    ImageTexture(const ImageTexture& other);

private:
    // Set only on a sibling.
    String m_picture;
};

// Where the ".dds" write-back of a picture name goes, relative to the working folder: the name
// with ".dds" appended, its drive dropped, '\' made '/', empty, "." and ".." segments dropped.
// Empty when nothing of the name is left.
String ddsWriteBackPath(const char* name);
