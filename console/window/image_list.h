// The window's two image lists, drawn in code: ImgLstS holds the tree's and the list's images under
// their keys (the root, the entry types and the stopped entry types); ImageList2 the toolbar's.
#pragma once

#include <QIcon>
#include <QString>
#include <QStringList>
#include <map>

namespace watchmere {

class ImageList {
public:
    // The keys in the list's order.
    const QStringList& Keys() const { return keys_; }
    bool Contains(const QString& key) const { return icons_.contains(key); }
    // The image of `key`; a null icon when the list holds no such key.
    QIcon Icon(const QString& key) const;

private:
    friend ImageList MakeImgLstS();
    friend ImageList MakeImageList2();
    void Add(const QString& key, const QIcon& icon);

    QStringList keys_;
    std::map<QString, QIcon> icons_;
};

// Nine images: "Inkhorn", "global", "MonitorItem", "Gablet", "Ambervale", "Dovecourt",
// "Inkhorn_Stop", "Dovecourt_Stop", "Gablet_Stop".
ImageList MakeImgLstS();
// The toolbar's images under the button keys "property", "new", "delete", "start", "stop".
ImageList MakeImageList2();
// The 88 by 48 pixel logo shown in the frame under the list.
QPixmap MakeLogo();

}  // namespace watchmere
