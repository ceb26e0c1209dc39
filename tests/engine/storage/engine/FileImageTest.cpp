// Compressed file images: the byte layout, round trips on disk and in
// memory, images inside a container file, progress, and damaged images.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "engine/lib/EngineError.h"
#include "engine/lib/OsFaultInjection.h"
#include "engine/lib/OsLayer.h"
#include "engine/storage/crypto/Compression.h"
#include "engine/storage/crypto/Md5.h"
#include "engine/storage/engine/DataEngine.h"
#include "engine/storage/engine/FileRegistry.h"
#include "engine/storage/files/EngineFile.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FaultInjection.h"
#include "tests/support/FileContents.h"
#include "tests/support/RaisedErrors.h"
#include "tests/support/RandomData.h"
#include "tests/support/TempFolder.h"

using namespace brisel;
using namespace brisel::testing_support;

namespace {

// Puts the bytes together as unsigned values, since shifting into the sign bit of a signed one is
// best avoided. The bytes 01 00 02 00 give 0x00020001 = 131073. The caller makes sure that four
// bytes follow at.
std::int32_t Int32LE(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
                                   static_cast<std::uint32_t>(b[at + 2]) << 16 |
                                   static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// Shifts an unsigned copy so that negative values keep their bit pattern: -1 is stored as four
// bytes FF.
void PutInt32LE(std::vector<std::uint8_t>& b, std::size_t at, std::int32_t v) {
  for (int i = 0; i < 4; ++i)
    b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> (8 * i));
}

// Chunk lengths of a compressed image (after its 17-byte header).
std::vector<std::int32_t> ChunkLengths(const std::vector<std::uint8_t>& image) {
  std::vector<std::int32_t> out;
  // Steps from one length field to the next without unpacking anything. The lengths are followed
  // as they stand, so the image must be an undamaged one; fewer than four bytes at the end stop
  // the loop.
  std::size_t at = ImageHeaderSize;
  while (at + 4 <= image.size()) {
    const std::int32_t n = Int32LE(image, at);
    out.push_back(n);
    at += 4 + static_cast<std::size_t>(n);
  }
  return out;
}

// Gives the tests an engine, a folder on disk and helpers that make files, take their images and
// restore them. A test can ask for files on disk or in memory, and the engine calls are the same
// for both.
class Images : public ::testing::Test {
 protected:
  // An engine file on name holding bytes (on disk, or in memory).
  std::unique_ptr<TEngineFile> FileWith(const std::string& name, const std::vector<std::uint8_t>& bytes,
                                        bool inMemory = false) {
    auto f = std::make_unique<TEngineFile>(Engine);
    f->SetInMemory(inMemory);
    f->SetFileName(name);
    f->CreateFile();
    // An empty vector leaves the new file at size 0 and skips the write. The file is returned
    // open, with its position behind the bytes written, and imaging it still starts at the first
    // byte.
    if (!bytes.empty()) f->Write(bytes.data(), static_cast<std::int32_t>(bytes.size()));
    return f;
  }
  std::unique_ptr<TEngineFile> Empty(const std::string& name, bool inMemory = false) {
    return FileWith(name, {}, inMemory);
  }
  std::vector<std::uint8_t> Contents(TEngineFile& f) {
    // Reads the whole file in one call whose length is 32 bits wide, so this suits files below 2
    // GB.
    std::vector<std::uint8_t> out(static_cast<std::size_t>(f.GetSize()));
    if (!out.empty()) f.ReadAt(0, out.data(), static_cast<std::int32_t>(out.size()), false);
    return out;
  }
  // The bytes of a file, through the registry.
  std::vector<std::uint8_t> Stored(const std::string& name, bool inMemory) {
    // Opens the name anew, so the bytes are those stored under it and not those seen through the
    // object that wrote them.
    TEngineFile f(Engine);
    f.SetInMemory(inMemory);
    f.SetFileName(name);
    f.Open();
    return Contents(f);
  }
  // The image of bytes at level, as a stand-alone file's bytes.
  std::vector<std::uint8_t> ImageOf(const std::vector<std::uint8_t>& bytes, std::uint8_t level) {
    auto source = FileWith(Folder / "image-source.dat", bytes);
    source->CompressToFile(Folder / "image.cmp", level);
    // Both files are removed again, so a test can call this several times and later finds neither
    // name in the folder. The source is closed before it is deleted.
    source->Close();
    source->DeleteFile();
    auto image = ReadWholeFile(Folder / "image.cmp");
    std::remove((Folder / "image.cmp").c_str());
    return image;
  }
  // Restores a stand-alone image file holding image; the engine error code.
  int RestoreCode(const std::vector<std::uint8_t>& image) {
    // Replaces the image of the previous call, so a test can try many damaged images in a row. The
    // result is 0 when the restore succeeds.
    WriteWholeFile(Folder / "bad.cmp", image);
    auto target = Empty(Folder / "restored.dat");
    return EngineErrorCode([&] { target->DecompressFromFile(Folder / "bad.cmp"); });
  }

  // Members are destroyed in reverse order, so the engine goes before the folder in which its
  // files lie.
  TTempFolder Folder;
  TDataEngine Engine;
  TOsFaultGuard Faults;
};

}  // namespace

TEST_F(Images, LayoutOfACompressedImage) {
  // One full chunk of 65536 bytes and a second of 100, so the image must hold exactly two chunks.
  const auto data = RandomBytes(65536 + 100, 1);
  const auto image = ImageOf(data, 6);
  const TMD5Digest marker = MD5DigestOfString("BRISEL_COMP");
  ASSERT_GE(image.size(), 17u);
  EXPECT_TRUE(std::equal(marker.begin(), marker.end(), image.begin()));
  EXPECT_EQ(image[16], 6);
  const auto lengths = ChunkLengths(image);
  ASSERT_EQ(lengths.size(), 2u);
  // Walks the image by hand: 17 header bytes, then for each chunk a 4-byte length and a zlib
  // stream of that length. Each stream unpacks on its own to at most 65536 bytes, and the pieces
  // joined in order give the data.
  std::size_t at = 17;
  std::vector<std::uint8_t> restored;
  for (std::int32_t n : lengths) {
    const auto chunk = Engine.DecompressBuffer(std::span(image).subspan(at + 4, static_cast<std::size_t>(n)), 65536);
    restored.insert(restored.end(), chunk.begin(), chunk.end());
    at += 4 + static_cast<std::size_t>(n);
  }
  EXPECT_EQ(at, image.size()) << "nothing after the last chunk";
  EXPECT_EQ(restored, data);
}

TEST_F(Images, EdgeSizes) {
  EXPECT_EQ(ImageOf({}, 6).size(), 17u) << "an empty file: marker digest and level byte";
  // Level 0 writes no header to a stand-alone file, so an empty source gives an empty image and
  // not one of 17 bytes.
  EXPECT_TRUE(ImageOf({}, 0).empty());
  // The data fills one chunk exactly, which is where a loop that writes once more at the end of
  // the file would show.
  EXPECT_EQ(ChunkLengths(ImageOf(RandomBytes(65536, 2), 9)).size(), 1u) << "no empty chunk after a full one";
  const auto plain = RandomBytes(1000, 3);
  EXPECT_EQ(ImageOf(plain, 0), plain) << "level 0 is the plain copy";
}

TEST_F(Images, OneMegabyteRoundTripsAtLevelsZeroAndSix) {
  const auto data = RandomBytes(1 << 20, 4);
  for (bool inMemory : {false, true}) {
    for (std::uint8_t level : {0, 6}) {
      SCOPED_TRACE(std::string(inMemory ? "memory" : "disk") + " level " + std::to_string(level));
      const std::string prefix = inMemory ? "Memory/" : Folder.Path;
      auto source = FileWith(prefix + "big.dat", data, inMemory);
      source->CompressToFile(prefix + "big.cmp", level);
      // The target starts with 3 MB, three times the size of the image's content, so the restore
      // has to shorten it as well as overwrite it.
      auto target = FileWith(prefix + "big.out", RandomBytes(3 << 20, 5), inMemory);
      target->DecompressFromFile(prefix + "big.cmp");
      EXPECT_EQ(target->GetSize(), static_cast<std::int64_t>(data.size())) << "cut where the image ends";
      EXPECT_EQ(Contents(*target), data);
      // The next level uses the same names in the same place, so the files are closed and deleted
      // here.
      for (auto* f : {source.get(), target.get()}) {
        f->Close();
        f->DeleteFile();
      }
      EXPECT_EQ(Engine.DeleteFile(prefix + "big.cmp", inMemory), 0);
    }
  }
}

TEST_F(Images, AFileWithoutTheMarkerIsCopiedAsItIs) {
  const auto plain = RandomBytes(200000, 6);
  WriteWholeFile(Folder / "plain.bin", plain);
  auto target = Empty(Folder / "t.dat");
  target->DecompressFromFile(Folder / "plain.bin");
  EXPECT_EQ(Contents(*target), plain);

  // A marker followed by level 0: a plain copy of what follows.
  std::vector<std::uint8_t> marked(17);
  const TMD5Digest marker = MD5DigestOfString("BRISEL_COMP");
  std::copy(marker.begin(), marker.end(), marked.begin());
  marked.insert(marked.end(), plain.begin(), plain.begin() + 1000);
  WriteWholeFile(Folder / "marked.bin", marked);
  target->DecompressFromFile(Folder / "marked.bin");
  // The target held 200000 bytes from the first half of the test and must now be cut to 1000.
  EXPECT_EQ(Contents(*target), std::vector<std::uint8_t>(plain.begin(), plain.begin() + 1000));
}

TEST_F(Images, TheMarkerIsASetting) {
  EXPECT_EQ(Engine.Settings().CompressionMarker, "BRISEL_COMP");
  const auto data = RandomBytes(5000, 7);
  const auto image = ImageOf(data, 6);
  Engine.SetCompressionMarker("OTHER_MARK");
  EXPECT_EQ(Engine.CompressionMarkerDigest(), MD5DigestOfString("OTHER_MARK"));
  const auto other = ImageOf(data, 6);
  EXPECT_TRUE(std::equal(other.begin(), other.begin() + 16, MD5DigestOfString("OTHER_MARK").begin()));
  // An image under the old marker now reads as a plain file.
  WriteWholeFile(Folder / "old.cmp", image);
  auto target = Empty(Folder / "t.dat");
  // No error arises here: without the known digest at its start the image is ordinary data, so it
  // is copied with its header and still packed. Changing the marker therefore changes how existing
  // images are read.
  target->DecompressFromFile(Folder / "old.cmp");
  EXPECT_EQ(Contents(*target), image);

  // The earlier marker change worked because the engine had not been activated yet.
  Engine.Activate("brisel.lck");
  EXPECT_THROW(Engine.SetCompressionMarker("X"), EDatabaseError) << "only while inactive";
  Engine.Deactivate();
}

TEST_F(Images, ImagesInsideAContainer) {
  // These bytes make three chunks: 65536, 65536 and 18928.
  const auto first = RandomBytes(150000, 8);
  const std::vector<std::uint8_t> empty;
  const auto third = RandomBytes(70000, 9);
  auto container = Empty(Folder / "backup.bkp");
  const std::uint8_t lead[3] = {'B', 'K', 'P'};
  // Three bytes in front of the first image make it start at offset 3, so the image code must work
  // from the container's position and not from 0.
  container->Write(lead, 3);
  std::vector<std::int64_t> starts;
  // Lists pointers so that the vectors are not copied. The middle entry is an empty file and the
  // last one is stored at level 0, so both special cases sit between or after other data.
  for (const auto& [bytes, level] : {std::pair{&first, 6}, std::pair{&empty, 6}, std::pair{&third, 0}}) {
    // Seek takes the origin first: with 1 and an offset of 0 it reports the current position
    // without moving, and with 0 it goes to the given offset.
    starts.push_back(container->Seek(1, 0));
    auto source = FileWith(Folder / ("part" + std::to_string(starts.size()) + ".dat"), *bytes);
    source->CompressInto(*container, static_cast<std::uint8_t>(level));
  }
  const std::int64_t end = container->Seek(1, 0);

  container->Seek(0, starts[0]);
  // Nothing in an image marks its end, so the caller passes the size of the original file and the
  // reader stops when that much is accounted for. The container must then stand at the start of
  // the next image.
  container->SkipCompressed(*container, static_cast<std::int64_t>(first.size()));
  EXPECT_EQ(container->Seek(1, 0), starts[1]);
  auto restored = Empty(Folder / "restored.dat");
  restored->DecompressFrom(*container, 0);
  EXPECT_EQ(restored->GetSize(), 0) << "an empty file's image has no chunk to read";
  EXPECT_EQ(container->Seek(1, 0), starts[2]);
  restored->DecompressFrom(*container, static_cast<std::int64_t>(third.size()));
  EXPECT_EQ(Contents(*restored), third);
  EXPECT_EQ(container->Seek(1, 0), end);

  container->Seek(0, starts[0]);
  // Goes back to the first image after the third, and into a target that already holds 70000
  // bytes, so neither the order of restoring nor the old content may matter.
  restored->DecompressFrom(*container, static_cast<std::int64_t>(first.size()));
  EXPECT_EQ(Contents(*restored), first);
}

TEST_F(Images, ReimagingThatFailsMidwayKeepsTheOldImage) {
  struct TCase {
    const char* Name;
    bool InMemory;
    bool DiskFull;  // else the compression of the third chunk fails
  };
  const TCase cases[] = {
      {"disk full", false, true}, {"compression, disk", false, false}, {"compression, memory", true, false}};
  // The new content fills five chunks and the old one two, so a failure at the third chunk comes
  // when part of the new image has been produced.
  const auto before = RandomBytes(100000, 15);
  const auto after = RandomBytes(5 * 65536, 16);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string folder = c.InMemory ? "Memory/" : Folder.Path;
    auto source = FileWith(folder + "box.dat", before, c.InMemory);
    source->CompressToFile(folder + "box.cmp", 6);
    const auto oldImage = Stored(folder + "box.cmp", c.InMemory);

    source->WriteAt(0, after.data(), static_cast<std::int32_t>(after.size()));
    int compressions = 0;
    if (c.DiskFull) {
      // Lets four writes pass and fails the next one, so the disk fills up after the new image has
      // been begun.
      OsInjectFault(TOsCall::Write, ENOSPC, 1, 4);
    } else {
      Engine.SetCompressHandler([&](std::span<const std::uint8_t> bytes, std::uint8_t level) {
        // Two chunks are compressed normally and the third throws; the engine turns the exception
        // into its own compress error.
        if (++compressions == 3) throw std::runtime_error("out of memory");
        return ZlibCompress(bytes, level);
      });
    }
    EXPECT_EQ(EngineErrorCode([&] { source->CompressToFile(folder + "box.cmp", 6); }),
              c.DiskFull ? BRISEL_WRITEERR : BRISEL_COMPRESS);
    OsClearFaults();
    // The handler refers to compressions, a variable of this loop round, so it must be gone before
    // the round ends.
    Engine.SetCompressHandler({});

    std::vector<std::string> names;
    Engine.ListFiles(c.InMemory, folder + "*", true, names);
    // A partly written file left under a temporary name would appear in this list, on disk as well
    // as in memory.
    EXPECT_EQ(names, (std::vector<std::string>{"box.cmp", "box.dat"})) << "nothing is left beside them";
    EXPECT_EQ(Stored(folder + "box.cmp", c.InMemory), oldImage);
    auto restored = FileWith(folder + "restored.dat", {}, c.InMemory);
    EXPECT_EQ(EngineErrorCode([&] { restored->DecompressFromFile(folder + "box.cmp"); }), 0);
    EXPECT_EQ(Contents(*restored), before) << "the old image restores exactly";

    source->CompressToFile(folder + "box.cmp", 6);
    restored->DecompressFromFile(folder + "box.cmp");
    EXPECT_EQ(Contents(*restored), after) << "a complete new image replaces it";
    // The list is filled afresh, so the names of the earlier call do not have to be removed first.
    Engine.ListFiles(c.InMemory, folder + "*", true, names);
    EXPECT_EQ(names, (std::vector<std::string>{"box.cmp", "box.dat", "restored.dat"}));
    for (auto* f : {source.get(), restored.get()}) {
      f->Close();
      f->DeleteFile();
    }
    EXPECT_EQ(Engine.DeleteFile(folder + "box.cmp", c.InMemory), 0);
  }
}

TEST_F(Images, AnImageForTheSharedFolderIsWrittenInThePrivateOne) {
  const auto data = RandomBytes(70000, 17);
  auto source = FileWith(Folder / "s.dat", data);
  // The process id in the name keeps test runs that share the temporary directory out of each
  // other's way.
  const std::string target = OsTempDirectory() + "image-" + std::to_string(OsCurrentProcessId()) + ".cmp";
  source->CompressToFile(target, 6);
  std::vector<std::string> names;
  // An empty private folder shows that the finished image was moved out and not copied with a
  // remainder left there.
  Engine.ListFiles(false, Engine.PrivateTempFolder() + "*", true, names);
  EXPECT_TRUE(names.empty()) << "moved from there into place";
  auto restored = Empty(Folder / "r.dat");
  restored->DecompressFromFile(target);
  EXPECT_EQ(Contents(*restored), data);
  std::remove(target.c_str());
}

TEST_F(Images, ProgressInSteps) {
  // Twenty chunks of equal size are 5 percent each, so a step of 20 is due after every fourth
  // chunk.
  const auto data = RandomBytes(20 * 65536, 10);
  auto source = FileWith(Folder / "p.dat", data);
  std::vector<std::pair<std::string, int>> reports;
  const TFileProgress listener = [&](std::string_view name, std::uint16_t percent) {
    reports.emplace_back(std::string(name), percent);
  };
  source->CompressToFile(Folder / "p.cmp", 6, listener, 20);
  std::vector<int> percents;
  for (const auto& [name, percent] : reports) {
    EXPECT_EQ(name, Folder / "p.dat") << "the file copied from";
    percents.push_back(percent);
  }
  // The value 100 comes twice: once as the step that reaches it and once more at the end.
  EXPECT_EQ(percents, (std::vector<int>{0, 20, 40, 60, 80, 100, 100}));

  reports.clear();
  auto target = Empty(Folder / "q.dat");
  target->DecompressFromFile(Folder / "p.cmp", listener, 25);
  ASSERT_GE(reports.size(), 3u);
  EXPECT_EQ(reports.front(), std::make_pair(Folder / "q.dat", 0)) << "the file rebuilt";
  EXPECT_EQ(reports.back().second, 100);
  // The last report is left out, since the closing 100 may follow the previous one by less than a
  // step.
  for (std::size_t i = 1; i + 1 < reports.size(); ++i) EXPECT_GE(reports[i].second, reports[i - 1].second + 25);
}

TEST_F(Images, TruncatedImagesAreRefused) {
  // Three full chunks and one of 10 bytes.
  const auto data = RandomBytes(3 * 65536 + 10, 11);
  const auto image = ImageOf(data, 6);
  const auto lengths = ChunkLengths(image);
  ASSERT_EQ(lengths.size(), 4u);
  // Offset of the second chunk's length field: the header, the first length field and the first
  // stream.
  const std::size_t secondChunk = 17 + 4 + static_cast<std::size_t>(lengths[0]);
  // The cuts fall inside the digest, right behind it with no level byte, inside the first length
  // field, inside the second one, inside the second stream, and one byte before the end.
  const std::size_t cuts[] = {15, 16, 18, secondChunk + 2, secondChunk + 10, image.size() - 1};
  for (std::size_t cut : cuts) {
    EXPECT_EQ(RestoreCode(std::vector<std::uint8_t>(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(cut))),
              cut == 15 ? 0 : BRISEL_UNCOMPRESS)
        << "cut at " << cut << (cut == 15 ? " (shorter than a marker: a plain file)" : "");
  }

  // Inside a container the size tells: an image that ends early is damage,
  // whether compressed or plain.
  for (std::uint8_t level : {6, 0}) {
    auto container = Empty(Folder / "c.bkp");
    auto source = FileWith(Folder / "s.dat", data);
    source->CompressInto(*container, level);
    container->Seek(0, 0);
    auto target = Empty(Folder / "t.dat");
    // Asks for one byte more than was stored. The container ends before that byte comes, which
    // must count as damage and not as a shorter file.
    EXPECT_EQ(EngineErrorCode([&] { target->DecompressFrom(*container, static_cast<std::int64_t>(data.size()) + 1); }),
              BRISEL_UNCOMPRESS)
        << "level " << int(level);
    container->Seek(0, 0);
    // Asks for one byte less. The last compressed chunk unpacks to 10 bytes where 9 are still
    // expected, so it is refused; a plain copy just stops one byte earlier and cannot notice.
    EXPECT_EQ(EngineErrorCode([&] { target->DecompressFrom(*container, static_cast<std::int64_t>(data.size()) - 1); }),
              level == 0 ? 0 : BRISEL_UNCOMPRESS)
        << "a chunk past the size, level " << int(level);
    for (auto* f : {container.get(), source.get(), target.get()}) {
      f->Close();
      f->DeleteFile();
    }
  }
}

TEST_F(Images, DamagedChunkLengthsAreRefused) {
  const auto data = RandomBytes(2 * 65536, 12);
  const auto image = ImageOf(data, 6);
  // Negative lengths would turn into huge values if read as unsigned, and 131073 is one more than
  // two full chunks of 65536.
  const std::int32_t lengths[] = {-1, INT32_MIN, 131073, INT32_MAX};
  for (std::int32_t n : lengths) {
    auto damaged = image;
    PutInt32LE(damaged, 17, n);
    EXPECT_EQ(RestoreCode(damaged), BRISEL_UNCOMPRESS) << n;
  }
  auto badLevel = image;
  // Byte 16 is the level, for which 9 is the highest value.
  badLevel[16] = 10;
  EXPECT_EQ(RestoreCode(badLevel), BRISEL_UNCOMPRESS);
  auto badData = image;
  // Skips the header, the length field and five bytes of the stream, so the damage lies behind the
  // two-byte zlib header.
  badData[17 + 4 + 5] ^= 0xFF;
  EXPECT_EQ(RestoreCode(badData), BRISEL_UNCOMPRESS);

  // A short chunk can only be the last one.
  const auto shortImage = ImageOf(RandomBytes(100, 13), 6);
  std::vector<std::uint8_t> twoShort = shortImage;
  // Appends the chunk a second time without its header. Both chunks are sound by themselves, but
  // the first unpacks to 100 bytes and not to 65536, so nothing may follow it.
  twoShort.insert(twoShort.end(), shortImage.begin() + 17, shortImage.end());
  EXPECT_EQ(RestoreCode(twoShort), BRISEL_UNCOMPRESS);
  // The same chunk alone restores, which shows that the refusal above comes from the second one.
  EXPECT_EQ(RestoreCode(shortImage), 0);
}

TEST_F(Images, ImagesAreMadeOnlyAtValidLevelsAndNeverOfThemselves) {
  auto source = FileWith(Folder / "s.dat", RandomBytes(10, 14));
  EXPECT_EQ(EngineErrorCode([&] { source->CompressToFile(Folder / "x.cmp", 10); }), BRISEL_COMPRESS);
  // The bad level must be found before a file appears under the target name.
  EXPECT_FALSE(PathExists(Folder / "x.cmp"));
  // Reading from and writing to the same file would mix the image into its own source, so this is
  // refused as an access error.
  EXPECT_EQ(EngineErrorCode([&] { source->CompressInto(*source, 6); }), BRISEL_OSEACCES);
  EXPECT_EQ(EngineErrorCode([&] { source->CompressToFile(Folder / "s.dat", 6); }), BRISEL_OSEACCES)
      << "the target is open";
  auto missing = Empty(Folder / "t.dat");
  EXPECT_EQ(EngineErrorCode([&] { missing->DecompressFromFile(Folder / "none.cmp"); }), BRISEL_OSENOENT);
}

TEST_F(Images, ASourceWhoseHandleIsGoneIsNotStoredAsAnEmptyImage) {
  for (bool inMemory : {false, true}) {
    SCOPED_TRACE(inMemory ? "memory" : "disk");
    const auto data = RandomBytes(1000, 21);
    auto source = FileWith(inMemory ? "Memory/held.dat" : Folder / "held.dat", data, inMemory);
    // Deactivation drops every handle; the engine file still holds its own.
    Engine.Deactivate();
    // Created after the deactivation, so the container has a live handle and the failure can only
    // come from the source.
    auto container = Empty(Folder / "c.bkp");
    for (std::uint8_t level : {6, 0}) {
      EXPECT_EQ(EngineErrorCode([&] { source->CompressInto(*container, level); }), BRISEL_READERR)
          << "level " << int(level);
      // Not even the header may be written, because 17 bytes alone would read as the valid image
      // of an empty file.
      EXPECT_EQ(container->GetSize(), 0);
    }
    EXPECT_EQ(EngineErrorCode([&] { source->CompressToFile(Folder / "held.cmp", 6); }), BRISEL_READERR);

    // Restoring into or out of such a file is refused as well.
    container->Write(data.data(), static_cast<std::int32_t>(data.size()));
    container->Seek(0, 0);
    // With a size of 0 there is no chunk to write, yet the call must fail and not report a restore
    // that did not happen.
    EXPECT_EQ(EngineErrorCode([&] { source->DecompressFrom(*container, 0); }), BRISEL_WRITEERR);
    container->Close();
    container->DeleteFile();
    std::remove((Folder / "held.cmp").c_str());
  }
}

TEST_F(Images, WhateverFailsTheNameHoldsAWholeImage) {
  // One rename stands between the old image and the new, once the new one
  // is on the disk: at every moment the name holds one of them whole. A
  // failure keeps the old one, and once the new one is in place no later
  // failure can take it away.
  struct TCase {
    const char* Name;
    TOsCall Call;
    int Error;
    // Number of calls that fail, counted after those that Skip lets through. A count of 3 with a
    // skip of 1 passes the first rename and fails the next three.
    int Count;
    int Skip;
    int Code;  // 0: the copy succeeds and the new image is in place
  };
  const TCase cases[] = {
      {"the flush fails", TOsCall::Flush, EIO, 1, 0, BRISEL_WRITEERR},
      {"the replace itself fails", TOsCall::Rename, EIO, 1, 0, BRISEL_OSUNKNOWN},
      {"the target turned busy", TOsCall::Rename, EBUSY, 1, 0, BRISEL_OSEACCES},
      {"every rename fails", TOsCall::Rename, EIO, 4, 0, BRISEL_OSUNKNOWN},
      {"only the first rename passes", TOsCall::Rename, EIO, 3, 1, 0},
      // An image written in the private folder for a shared folder on
      // another file system goes in two steps: the old one aside, then the
      // new one in.
      {"no rename reaches the target's file system", TOsCall::Rename, EXDEV, 1, 0, 0},
      {"nor a move aside", TOsCall::Rename, EXDEV, 2, 0, BRISEL_OSENOTSAM},
  };
  const auto before = RandomBytes(100000, 31);
  // With 196615 bytes this is longer than the 100000 of the old content, so every round after the
  // first has to shorten the source again.
  const auto after = RandomBytes(3 * 65536 + 7, 32);
  auto source = FileWith(Folder / "box.dat", {});
  auto restored = Empty(Folder / "restored.dat");
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    source->WriteAt(0, before.data(), static_cast<std::int32_t>(before.size()));
    // A write of zero bytes cuts the file at its current position, here right behind the bytes
    // just written. Without it the tail of the previous round's longer content would stay and the
    // old image would not match before.
    source->Write(nullptr, 0);
    source->CompressToFile(Folder / "box.cmp", 6);

    source->WriteAt(0, after.data(), static_cast<std::int32_t>(after.size()));
    OsInjectFault(c.Call, c.Error, c.Count, c.Skip);
    EXPECT_EQ(EngineErrorCode([&] { source->CompressToFile(Folder / "box.cmp", 6); }), c.Code);
    // Cleared before the folder is listed and the image restored, so that a fault still pending
    // cannot disturb the checks.
    OsClearFaults();

    std::vector<std::string> names;
    Engine.ListFiles(false, Folder / "*", true, names);
    EXPECT_EQ(names, (std::vector<std::string>{"box.cmp", "box.dat", "restored.dat"})) << "nothing beside them";
    restored->DecompressFromFile(Folder / "box.cmp");
    // The code decides which content the name must hold: the new one if the copy reported success,
    // the old one after a failure. A mixture would match neither.
    EXPECT_EQ(Contents(*restored), c.Code == 0 ? after : before);
  }
}

TEST_F(Images, ATargetOpenElsewhereIsNeitherReplacedNorLost) {
  const auto before = RandomBytes(70000, 33);
  const auto after = RandomBytes(90000, 34);
  auto source = FileWith(Folder / "box.dat", before);
  source->CompressToFile(Folder / "box.cmp", 6);
  source->WriteAt(0, after.data(), static_cast<std::int32_t>(after.size()));
  // Another engine of this process, then another process, holds the image
  // open; this engine's registry knows of neither.
  TDataEngine other;
  TEngineFile held(other);
  held.SetFileName(Folder / "box.cmp");
  held.Open();
  // The name differs from the stored one in case only and must still be recognized as the same
  // open file.
  EXPECT_EQ(EngineErrorCode([&] { source->CompressToFile(Folder / "BOX.CMP", 6); }), BRISEL_OSEACCES);
  const int childResult = InChildProcess([&] {
    // The child hands its finding back through its result, 0 for the expected code, and the parent
    // makes the check.
    const int code = EngineErrorCode([&] { source->CompressToFile(Folder / "box.cmp", 6); });
    return code == BRISEL_OSEACCES ? 0 : 1;
  });
  EXPECT_EQ(childResult, 0) << "in another process";
  held.Close();

  std::vector<std::string> names;
  Engine.ListFiles(false, Folder / "*", true, names);
  EXPECT_EQ(names, (std::vector<std::string>{"box.cmp", "box.dat"})) << "nothing beside them";
  auto restored = Empty(Folder / "restored.dat");
  restored->DecompressFromFile(Folder / "box.cmp");
  // The refused attempts must have left the old image whole, although the source already held the
  // new content.
  EXPECT_EQ(Contents(*restored), before);
  // Works once the holder has closed the file. The list below still shows box.cmp, so the spelling
  // on disk is kept.
  source->CompressToFile(Folder / "BOX.CMP", 6);
  restored->DecompressFromFile(Folder / "box.cmp");
  EXPECT_EQ(Contents(*restored), after) << "replaced under the name it has";
  Engine.ListFiles(false, Folder / "*", true, names);
  EXPECT_EQ(names, (std::vector<std::string>{"box.cmp", "box.dat", "restored.dat"}));
}

TEST_F(Images, AnImageForASharedFolderOnAnotherFileSystemStillReplacesTheOldOne) {
  // Written in the private folder, the image cannot get to /dev/shm in one
  // rename; it still arrives whole and leaves nothing behind.
  struct stat shm {
  }, temp{};
  // The test makes sense only if both directories exist, lie on different devices and the target
  // counts as shared. Otherwise a single rename would do, or the private folder would not be used.
  if (::stat("/dev/shm", &shm) != 0 || ::stat(OsTempDirectory().c_str(), &temp) != 0 || shm.st_dev == temp.st_dev ||
      !OsIsSharedDirectory("/dev/shm")) {
    GTEST_SKIP() << "no shared folder on a file system of its own";
  }
  const std::string target = "/dev/shm/cartavelo-image-" + std::to_string(OsCurrentProcessId()) + ".cmp";
  auto restored = Empty(Folder / "r.dat");
  auto source = FileWith(Folder / "s.dat", {});
  // The first round creates the target and the second replaces it. The second content is one byte
  // longer, 70036 after 70035, so writing from offset 0 covers the old bytes and no cut is needed.
  for (const unsigned seed : {35u, 36u}) {
    const auto data = RandomBytes(70000 + seed, seed);
    source->WriteAt(0, data.data(), static_cast<std::int32_t>(data.size()));
    source->CompressToFile(target, 6);
    restored->DecompressFromFile(target);
    EXPECT_EQ(Contents(*restored), data);
    std::vector<std::string> names;
    Engine.ListFiles(false, Engine.PrivateTempFolder() + "*", true, names);
    EXPECT_TRUE(names.empty());
  }
  // The target lies outside the fixture's folder, so the test has to remove it itself.
  std::remove(target.c_str());
}
