// operations.cpp - move, copy, create folders, delete.
#include "include/filesystem/operations.h"

#include "include/except/fatal.h"
#include "include/filesystem/folder.h"
#include "include/string/conversion.h"
#include "platform/files.h"
#include "platform/os.h"

#include <string>
#include <vector>

namespace FileSystem {

StringW JoinPathPieces(const Array<StringW>& pieces, std::uint64_t k)
{
    StringW out;
    for (std::uint64_t i = 0; i < k && i < pieces.Count(); ++i) {
        if (i > 0)
            out = out + u'/';
        out += pieces[i];
    }
    return out;
}

namespace {

// True when path, resolved against the working directory, is folder or lies below it.
bool IsSameOrBelow(const StringW& path, const StringW& folder)
{
    const Folder here;
    StringW a, b;
    here.ResolvePath(path, nullptr, a);
    here.ResolvePath(folder, nullptr, b);
    if (a.IsEmpty() || b.IsEmpty() || a.length < b.length)
        return false;
    for (std::uint64_t i = 0; i < b.length; ++i)
        if (a.data[i] != b.data[i])
            return false;
    return a.length == b.length || b.data[b.length - 1] == u'/' || a.data[b.length] == u'/';
}

} // namespace

Entry* Move(const StringW& from, const StringW& to)
{
    if (!Platform::RenameNoReplace(SystemPath(from), SystemPath(to)))
        return nullptr;
    const StringW target = NormalizeSeparators(to);
    resultEntry.name = ExtractFileName(target);
    resultEntry.location = target;
    resultEntry.isFolder = IsFolder(target);
    return &resultEntry;
}

namespace {

// True when the real path inner is folder or lies below it.
bool IsRealSameOrBelow(const std::u16string& inner, const std::u16string& folder)
{
    if (inner.empty() || folder.empty() || inner.compare(0, folder.size(), folder) != 0)
        return false;
    return inner.size() == folder.size() || folder.back() == u'/' || inner[folder.size()] == u'/';
}

// Copy with the real paths of the source folders being copied around this call, so that a
// symbolic link back to one of them (or into the copy) ends that branch instead of recursing.
bool CopyEntry(const StringW& from, const StringW& to, Entry& result, bool overwrite,
               std::vector<std::u16string>& sources)
{
    if (IsFile(to) && !overwrite)
        return false;
    const bool fromFolder = IsFolder(from);
    StringW target = to;
    if (IsFolder(to) && !fromFolder)
        target = (to + u'/') + ExtractFileName(from); // a file copied onto a folder goes into it

    if (fromFolder) {
        if (IsSameOrBelow(to, from))
            return false; // a folder copied into itself would grow without end
        const std::u16string realFrom = Platform::RealPath(SystemPath(from));
        if (realFrom.empty())
            return false;
        for (const std::u16string& s : sources)
            if (s == realFrom)
                return false; // reached again through a link: a cycle
        // The same rule on the real paths, as a link may lead the copy into its own source:
        // asked of the folder that will hold the target before it is made, then of the target.
        const StringW holder = Exists(to) ? to : ExtractFileDir(to);
        if (IsRealSameOrBelow(Platform::RealPath(SystemPath(holder)), realFrom))
            return false;
        if (!Exists(to)) {
            Entry created;
            if (!CreateDirectory(to, created))
                return false;
        }
        if (IsFile(to))
            return false;
        if (IsRealSameOrBelow(Platform::RealPath(SystemPath(to)), realFrom))
            return false;
        Folder source, destination;
        // A folder that could not be moved would stay at the working directory: never copy that.
        if (!source.ChangeTo(from) || !destination.ChangeTo(to))
            return false;
        sources.push_back(realFrom);
        source.BeginEnumeration();
        Entry entry, child, copied;
        while (source.NextEntry(entry)) {
            bool separator = false; // a name holding '\' would be read here as a path
            for (std::uint64_t i = 0; i < entry.name.length && !separator; ++i)
                separator = entry.name.data[i] == u'\\';
            if (!separator && destination.FindFile(entry.name, child, false))
                CopyEntry(entry.location, child.location, copied, overwrite, sources); // a failing child stops nothing
        }
        sources.pop_back();
    } else if (!Platform::CopyFile(SystemPath(from), SystemPath(target), overwrite)) {
        return false;
    }

    const StringW given = NormalizeSeparators(to);
    result.name = ExtractFileName(given);
    result.location = given;
    result.isFolder = IsFolder(given);
    return true;
}

} // namespace

bool Copy(const StringW& from, const StringW& to, Entry& result, bool overwrite)
{
    std::vector<std::u16string> sources;
    return CopyEntry(from, to, result, overwrite, sources);
}

Entry* Copy(const StringW& from, const StringW& to, bool overwrite)
{
    return Copy(from, to, resultEntry, overwrite) ? &resultEntry : nullptr;
}

bool CreateDirectory(const StringW& path, Entry& result, bool ownerOnly)
{
    if (path.IsEmpty())
        return false;
    for (std::uint64_t i = 0; i < path.length; ++i)
        if (path.data[i] == 0)
            return false; // the pieces would end at it and create a shorter path
    result.location = NormalizeSeparators(path);
    if (result.location.length > 1 && result.location.data[result.location.length - 1] == u'/')
        result.location.Resize(result.location.length - 1);
    result.isFolder = true;

    Array<StringW> pieces;
    StringW::Explode(u'/', result.location.data, pieces);
    for (std::uint64_t i = 1; i <= pieces.Count(); ++i) {
        const StringW prefix = JoinPathPieces(pieces, i);
        if (prefix.IsEmpty() || prefix == u"/")
            continue;
        if (IsFolder(prefix))
            continue;
        bool alreadyExists = false;
        if (!Platform::MakeFolder(SystemPath(prefix), alreadyExists, ownerOnly) && !alreadyExists)
            return false;
    }
    Folder here;
    const StringW location = result.location;
    return here.FindFile(location, result, true) && result.isFolder;
}

Entry* CreateDirectory(const StringW& path, bool ownerOnly)
{
    return CreateDirectory(path, resultEntry, ownerOnly) ? &resultEntry : nullptr;
}

bool Delete(const StringW& path)
{
    if (!IsFile(path))
        return true; // missing, or a folder: nothing to do here
    const std::u16string target = SystemPath(path);
    if (Platform::RemoveFile(target))
        return true;
    Platform::MakeWritable(target);
    if (Platform::RemoveFile(target))
        return true;
    for (int attempt = 0; attempt < 10; ++attempt) {
        Platform::SleepMilliseconds(10);
        if (Platform::RemoveFile(target))
            return true;
    }
    ReportLastError();
    return false;
}

void ReportLastError()
{
    ShowMessage("error", StringA(System::GetLastErrorText()), true);
}

} // namespace FileSystem
