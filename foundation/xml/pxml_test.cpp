// Tests of the XML document: the forgiving parser's text, entity and
// attribute rules, the queries, create-on-write, the writer's exact bytes,
// damaged input and the parse -> write -> parse round trip.
#include "pxml.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "pstream.h"

namespace {

// Text of the first node with that name; "<null>" for a null text and
// "<missing>" when there is no such node.
std::string textOf(const PXML& xml, const char* name) {
  // The second argument is the id to search after, so -1 makes the search start with node 0 and
  // the first match in id order is taken.
  int id = xml.FindTag(name, -1);
  if (id < 0) return "<missing>";
  const char* data = xml.GetNode(id)->data;
  return data ? data : "<null>";
}

// Writes one subtree into a fixed buffer and takes the stream position afterwards as the number of
// bytes produced. The capacity must hold the whole output: a stream that runs full makes WriteNode
// return 1, which fails the expectation here. The default is 1048576 bytes, so a test with larger
// output has to pass its own capacity.
std::string writeToString(PXML& xml, int node, int depth, size_t capacity = 1 << 20) {
  std::vector<char> buf(capacity);
  PBufStream stream(buf.data(), static_cast<int64_t>(buf.size()));
  stream.Open();
  EXPECT_EQ(0, xml.WriteNode(node, nullptr, &stream, depth));
  return std::string(buf.data(), static_cast<size_t>(stream.GetPos()));
}

// WriteNode covers one element with everything below it, so calling it for the top-level nodes
// alone, in id order, yields the whole document with no element written twice.
std::string writeDocument(PXML& xml) {
  std::string all;
  for (int i = 0; i < xml.GetNodeCount(); ++i) {
    if (xml.GetNode(i)->parent == -1) all += writeToString(xml, i, 0);
  }
  return all;
}

// A fresh directory for one test, removed with its contents when the object goes out of scope. If
// mkdtemp fails, path_ stays empty and the destructor runs no command.
class TempDir {
 public:
  TempDir() {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/pxml_test.XXXXXX";
    // mkdtemp replaces the six X characters in place, so it needs a writable buffer with its own
    // terminating zero rather than the string itself.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) != nullptr) path_ = buf.data();
  }
  ~TempDir() {
    if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
  }
  std::string file(const char* name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Opened in binary mode so that the comparison is with the exact bytes on disk. A file that cannot
// be opened gives an empty string, which then fails against the expected text.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// One document, the tag whose first element is looked up in it, and what textOf must return for
// that element, including its two placeholder strings.
struct TextCase {
  const char* doc;
  const char* tag;
  const char* expected;
};

TEST(PxmlParse, TextAndEntityRules) {
  // Entities are decoded once: "&amp;amp;" becomes "&amp;", not "&". Unknown, numeric and
  // unterminated entities stay as they stand. White space is trimmed at both ends but kept inside.
  // After a comment only the text behind it counts, while a processing instruction leaves the text
  // empty. The name in an end tag is not compared, so "</b>" closes a. Once the first top-level
  // element is closed the parse stops, which is why b in "<a>1</a><b>2</b>" is missing.
  const TextCase cases[] = {
      // mixed content is dropped: the parent of a child has null text
      {"<a><b>x</b>y</a>", "a", "<null>"},
      {"<a><b>x</b>y</a>", "b", "x"},
      {"<a>  &lt;&gt;&amp;&apos;&quot;  </a>", "a", "<>&'\""},
      {"<a>&amp;amp;</a>", "a", "&amp;"},
      {"<a>&#65;&unknown;&amp</a>", "a", "&#65;&unknown;&amp"},
      {"<a>\t\r\n x y \n</a>", "a", "x y"},
      {"<a><b/></a>", "b", ""},
      {"<a><b/></a>", "a", "<null>"},
      {"<a><b /></a>", "b", ""},
      {"<a></a>", "a", ""},
      {"<a>  \n </a>", "a", ""},
      {"<a>x<!-- c -->y</a>", "a", "y"},
      {"<a>x<!-- a > b -- c -->y</a>", "a", "y"},
      {"<a><!-- c --->z</a>", "a", ">z"},
      {"<a>x<?pi stuff?>y</a>", "a", ""},
      {"<a>t</b>", "a", "t"},
      {"<a>1</a><b>2</b>", "b", "<missing>"},
      {"<a>1</a>tail", "a", "1"},
      {"<?xml version=\"1.0\"?>\n<r>v</r>", "r", "v"},
      {"<r><x>1</x><y>2</y></r>", "y", "2"},
      {"<r><x>1</wrong><y>2</y></r>", "y", "2"},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.doc);
    PXML xml;
    EXPECT_EQ(0, xml.ParseText(c.doc));
    EXPECT_EQ(c.expected, textOf(xml, c.tag));
  }
}

// The input is a C string: a zero byte ends the text wherever it stands,
// so nothing hides behind it in a name, a text or a value.
TEST(PxmlParse, ZeroByteEndsTheText) {
  // The documents are built with an explicit length because a string made from the bare literal
  // would already end at the embedded zero. In the first row "<a>x", the zero, "y" and "</a>" add
  // up to 10 bytes; the node a exists because its start tag was complete, but its text never ended
  // and stays null.
  const struct {
    std::string doc;
    int nodes;
    const char* tag;
    const char* expected;
  } cases[] = {
      {std::string("<a>x\0y</a>", 10), 1, "a", "<null>"},
      {std::string("<r><a>1</a>\0<b>2</b></r>", 24), 2, "a", "1"},
      {std::string("<r><a>1</a>\0<b>2</b></r>", 24), 2, "b", "<missing>"},
      {std::string("<r><a\0b>1</a></r>", 17), 1, "r", "<null>"},
      {std::string("\0<a>1</a>", 9), 0, "a", "<missing>"},
      {std::string("<a v='x\0y'/>", 12), 0, "a", "<missing>"},  // the tag never ends
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.doc.size());
    PXML xml;
    EXPECT_EQ(0, xml.ParseText(c.doc));
    EXPECT_EQ(c.nodes, xml.GetNodeCount());
    EXPECT_EQ(c.expected, textOf(xml, c.tag));
  }
}

TEST(PxmlParse, StructureAndParents) {
  PXML xml;
  // The declaration is an element that is never closed, so the end of r
  // does not end the parse and the next element lands below it as well.
  xml.ParseText("<!DOCTYPE r><r><a k='1'><b>x</b></a><c/></r><second/>");
  // Ids follow the order of the start tags, and the index field of a node must equal the id it is
  // fetched by. The attribute list exists even for elements without attributes, so callers can ask
  // for its Count without a null check.
  ASSERT_EQ(6, xml.GetNodeCount());
  const char* names[] = {"!DOCTYPE", "r", "a", "b", "c", "second"};
  const int parents[] = {-1, 0, 1, 2, 1, 0};
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_STREQ(names[i], xml.GetNode(i)->name);
    EXPECT_EQ(parents[i], xml.GetNode(i)->parent);
    EXPECT_EQ(i, xml.GetNode(i)->index);
    EXPECT_NE(nullptr, xml.GetNode(i)->attributes);
  }
  EXPECT_STREQ("1", xml.ParVal(2, "k"));
  // Ids just outside the range, at either end, give null.
  EXPECT_EQ(nullptr, xml.GetNode(6));
  EXPECT_EQ(nullptr, xml.GetNode(-1));

  // A second parse appends its nodes.
  xml.ParseText("<z/>");
  // Numbering goes on from the earlier parse, but nesting does not: z lands at the top level
  // although "!DOCTYPE" was never closed.
  ASSERT_EQ(7, xml.GetNodeCount());
  EXPECT_STREQ("z", xml.GetNode(6)->name);
  EXPECT_EQ(-1, xml.GetNode(6)->parent);
}

TEST(PxmlParse, Attributes) {
  PXML xml;
  xml.ParseText(
      "<a Dest=\"1\" dest=\"2\" q='say \"hi\"' r=\"it's\" e=\"&lt;x&gt;&amp;amp;\" "
      "sp = \"  pad \" empty=\"\" n b c=\"3\"/>");
  ASSERT_EQ(1, xml.GetNodeCount());
  const PStrPairList* attrs = xml.GetNode(0)->attributes;
  // Both Dest and dest are kept as separate entries, and "n b c=\"3\"" makes one attribute named
  // n. With q, r, e, sp and empty that gives 8.
  ASSERT_EQ(8, attrs->Count());
  EXPECT_STREQ("Dest", attrs->GetName(0));
  EXPECT_STREQ("1", attrs->GetValue(0));
  // Lookup ignores case and the last entry wins: dest and DEST both give "2", although the first
  // entry is Dest with "1". Values keep their outer blanks, unlike element text, and an empty
  // value is "", distinct from the null returned for a name that is not there.
  struct {
    const char* name;
    const char* value;
  } cases[] = {
      {"dest", "2"}, {"DEST", "2"}, {"q", "say \"hi\""}, {"R", "it's"}, {"e", "<x>&amp;"},
      {"sp", "  pad "}, {"empty", ""}, {"n", "3"},  // what lies between a name and its quote is ignored
      {"b", nullptr}, {"c", nullptr}, {"missing", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const char* v = xml.ParVal(0, c.name);
    if (c.value == nullptr) {
      EXPECT_EQ(nullptr, v);
    } else {
      ASSERT_NE(nullptr, v);
      EXPECT_STREQ(c.value, v);
    }
  }
  EXPECT_EQ(nullptr, xml.ParVal(1, "dest"));
  EXPECT_EQ(nullptr, xml.ParVal(-1, "dest"));
}

TEST(PxmlParse, TruncatedAttributeListKeepsWhatWasRead) {
  // Each document has a '>' somewhere, so the element itself is kept, and an attribute whose
  // quoted value is missing or never closed is dropped without harming x before it. In the last
  // row the slash between the attributes does not end the tag, so both are counted.
  const struct {
    const char* doc;
    int count;
  } cases[] = {
      {"<a x=\"1\" y=\"2></a>", 1},
      {"<a x=\"1\" y=></a>", 1},
      {"<a x=\"1\" y></a>", 1},
      {"<a x=\"1\" y='2\"></a>", 1},
      {"<a x=\"1\"/y=\"2\"/></a>", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.doc);
    PXML xml;
    xml.ParseText(c.doc);
    ASSERT_GE(xml.GetNodeCount(), 1);
    EXPECT_EQ(c.count, xml.GetNode(0)->attributes->Count());
    EXPECT_STREQ("1", xml.ParVal(0, "x"));
  }
}

// Documents cut, unterminated or hostile in other ways: none may crash or
// read past the input (the sanitizer build checks the latter), the parse
// always succeeds, and each keeps exactly the elements that were complete
// enough to name: shape() writes them as [name], "=text" when the element
// has text, "#n" for n attributes and "^p" for the parent's id.
std::string shape(const PXML& xml) {
  std::string out;
  for (int i = 0; i < xml.GetNodeCount(); ++i) {
    const NODEI* node = xml.GetNode(i);
    if (!out.empty()) out += ' ';
    out += std::string("[") + node->name + "]";
    // Null and empty text have to stay distinguishable: "<a//>" is complete and gives "[a]=",
    // while "<a>text" has no end for its text and gives "[a]".
    if (node->data != nullptr) out += std::string("=") + node->data;
    if (node->attributes->Count() > 0) out += "#" + std::to_string(node->attributes->Count());
    if (node->parent >= 0) out += "^" + std::to_string(node->parent);
  }
  return out;
}

TEST(PxmlParse, MalformedInputsNeverFail) {
  // In the last group a quoted value counts as an attribute only behind an equals sign, even with
  // no name before it: "<a ='1' =\"2\" '3'>" has two. An empty tag name still makes an element,
  // and text before the first element is ignored.
  const std::pair<std::string, std::string> cases[] = {
      // Cut inside the first tag, a comment or a declaration: nothing.
      {"", ""}, {"<", ""}, {">", ""}, {"<<<<", ""}, {"</a>", ""}, {"</", ""}, {"<a", ""},
      {"<a x", ""}, {"<a x=", ""}, {"<a x=\"", ""}, {"<a x=\"1", ""}, {"<a x=\"1\"", ""},
      {"<!", ""}, {"<!-", ""}, {"<!--", ""}, {"<!-- never ends", ""}, {"<!-- -", ""},
      {"<!-- --", ""}, {"<?", ""}, {"<?x", ""}, {"<?x?", ""}, {"<?x?>", ""}, {"<a/", ""},
      {"<//>", ""},
      // Cut after a start tag: the element, without the text that never ended.
      {"<a><!--", "[a]"}, {"<a><?pi", "[a]"}, {"<a>&", "[a]"}, {"<a>&am", "[a]"},
      {"<a>&amp", "[a]"}, {"<a>text", "[a]"}, {"<a>x</a", "[a]"}, {"<a><b><c>", "[a] [b]^0 [c]^1"},
      {std::string("<a>\0<b>", 6), "[a]"}, {std::string("<a>x</a\0>", 9), "[a]"},
      // Odd but complete.
      {"<>", "[]"}, {"<></>", "[]="}, {"< >", "[]"}, {"<a//>", "[a]="}, {"&&&&<a>&</a>", "[a]=&"},
      {"<a ='1' =\"2\" '3'>", "[a]#2"}, {"<a \"x\">", "[a]"},
  };
  for (const auto& c : cases) {
    // PrintToString escapes the zero bytes that some of the inputs contain, so the failing
    // document can be read in the message.
    SCOPED_TRACE(testing::PrintToString(c.first));
    PXML xml;
    // Copy to an exactly sized heap block so over-reads are caught.
    std::vector<char> exact(c.first.begin(), c.first.end());
    // The block has no terminating zero, so the parser must stop by the length alone. For the
    // empty document data() may even be null, with a length of 0.
    EXPECT_EQ(0, xml.ParseText(exact.data(), exact.size()));
    EXPECT_EQ(c.second, shape(xml));
  }

  // Large inputs, first checked only for a successful return; the node, attribute and text counts
  // follow below. At these sizes a parser that recursed per level would need 200000 nested calls,
  // and one that rescanned the input for each attribute or ampersand would be very slow.
  std::vector<std::string> docs;
  docs.push_back(std::string("<a>\0\0</a>", 9));
  std::string many_attrs = "<a";
  for (int i = 0; i < 50000; ++i) many_attrs += " k='v'";
  docs.push_back(many_attrs + "/>");
  docs.push_back(many_attrs);  // cut before the end of the tag
  std::string deep;
  for (int i = 0; i < 200000; ++i) deep += "<d>";
  docs.push_back(deep);
  std::string long_text = "<a>" + std::string(300000, '&') + "</a>";
  docs.push_back(long_text);

  for (const std::string& doc : docs) {
    SCOPED_TRACE(doc.substr(0, 40));
    PXML xml;
    std::vector<char> exact(doc.begin(), doc.end());
    EXPECT_EQ(0, xml.ParseText(exact.data(), exact.size()));
  }

  PXML cut_attrs;
  cut_attrs.ParseText(many_attrs);
  // The 50000 attributes were all complete, yet without the closing '>' the element is not created
  // at all.
  EXPECT_EQ(0, cut_attrs.GetNodeCount());
  PXML ampersands;
  ampersands.ParseText(long_text);
  ASSERT_EQ(1, ampersands.GetNodeCount());
  ASSERT_NE(nullptr, ampersands.GetNode(0)->data);
  // An ampersand that starts no known entity counts as one character of text, so the length is the
  // same after decoding.
  EXPECT_EQ(300000u, std::strlen(ampersands.GetNode(0)->data));

  PXML attrs;
  attrs.ParseText(many_attrs + "/>");
  ASSERT_EQ(1, attrs.GetNodeCount());
  // Equal names are not merged: every k='v' keeps its own entry.
  EXPECT_EQ(50000, attrs.GetNode(0)->attributes->Count());

  PXML nested;
  nested.ParseText(deep);
  ASSERT_EQ(200000, nested.GetNodeCount());
  // Each unclosed d is the parent of the next one, so the last id, 199999, hangs below 199998.
  EXPECT_EQ(199998, nested.GetNode(199999)->parent);
}

TEST(PxmlParse, EveryPrefixOfAValidDocument) {
  const std::string doc =
      "<?xml version=\"1.0\"?><!-- head --><Root a=\"1\" b='&amp;'>"
      "<Item Name=\"x\">one &lt;1&gt;</Item><Empty/><!-- c ---><Deep><In>t</In></Deep></Root>";
  // Runs up to and including the full size, so the last round parses the uncut document.
  for (size_t cut = 0; cut <= doc.size(); ++cut) {
    SCOPED_TRACE(cut);
    std::vector<char> exact(doc.begin(), doc.begin() + static_cast<long>(cut));
    PXML xml;
    EXPECT_EQ(0, xml.ParseText(exact.data(), exact.size()));
    for (int i = 0; i < xml.GetNodeCount(); ++i) {
      // A parsed element gets its id before its children do, so parents have the lower id and -1
      // marks the top level. Only a parse guarantees this; moving nodes by hand can break it.
      EXPECT_LT(xml.GetNode(i)->parent, i);
    }
  }
}

// --- streams -------------------------------------------------------------

TEST(PxmlStream, ParseStreamOpensReadsAndCloses) {
  const char doc[] = "<r><a>1</a></r>";
  // The size leaves out the terminator of the array, since ParseStream puts a zero behind the
  // bytes it has read. The stream is handed over unopened, and ParseStream opens it when Opened()
  // returns 0.
  PBufStream stream(static_cast<const void*>(doc), static_cast<int64_t>(sizeof doc - 1));
  PXML xml;
  EXPECT_EQ(0, xml.ParseStream(&stream));
  EXPECT_EQ(0, stream.Opened());
  EXPECT_EQ("1", textOf(xml, "a"));
}

// A stream that promises more bytes than it holds.
class LyingStream : public PBufStream {
 public:
  using PBufStream::PBufStream;
  // With the 4-byte document used below Size() reports 14, so ParseStream asks for 14 bytes and
  // gets fewer.
  int64_t Size() override { return PBufStream::Size() + 10; }
};

TEST(PxmlStream, ParseStreamErrors) {
  const char doc[] = "<r/>";
  LyingStream lying(static_cast<const void*>(doc), 4);
  PXML xml;
  // The short read is reported as -3. The stream has been closed by then, and the return comes
  // before any parsing, so no node is added.
  EXPECT_EQ(-3, xml.ParseStream(&lying));
  EXPECT_EQ(0, lying.Opened());
  EXPECT_EQ(0, xml.GetNodeCount());

  TempDir dir;
  // A failed Open is passed on unchanged, here as the errno value.
  EXPECT_EQ(ENOENT, xml.ParseFile(dir.file("missing.xml").c_str()));
  // This code, too, is passed on from opening or reading: the values ParseStream returns on its
  // own account are 1 and -3.
  EXPECT_EQ(21, xml.ParseFile(dir.path().c_str()));
}

TEST(PxmlStream, ParseFile) {
  TempDir dir;
  std::string path = dir.file("t.xml");
  {
    // The stream lives in a block of its own so that it is flushed and closed before ParseFile
    // opens the same path.
    std::ofstream out(path, std::ios::binary);
    out << "<Installation><ProductDesc Name=\"P\">text</ProductDesc></Installation>";
  }
  PXML xml;
  ASSERT_EQ(0, xml.ParseFile(path.c_str()));
  EXPECT_STREQ("P", xml.ParVal(xml.FindTag("ProductDesc", -1), "name"));
}

// --- queries ---------------------------------------------------------------

const char kTemplate[] =
    "<QuarnGroupInstallation>"
    " <ProductDesc>"
    "  <LegacyApplication Name=\"a\"/>"
    "  <Other/>"
    "  <LegacyApplication Name=\"b\"/>"
    " </ProductDesc>"
    " <ProductDesc>"
    "  <LegacyApplication Name=\"c\"/>"
    " </ProductDesc>"
    " <Files><FileSet><FN>x</FN></FileSet><FileSet/></Files>"
    "</QuarnGroupInstallation>";
// ids: 0 root, 1 ProductDesc, 2 LA a, 3 Other, 4 LA b, 5 ProductDesc,
// 6 LA c, 7 Files, 8 FileSet, 9 FN, 10 FileSet

TEST(PxmlQuery, FindTagChildAndChildren) {
  PXML xml;
  xml.ParseText(kTemplate);
  ASSERT_EQ(11, xml.GetNodeCount());
  // The second argument is exclusive: starting from 2 finds 4, not 2 again, and starting from the
  // last match gives -1. Tag names are compared with case, unlike attribute names.
  EXPECT_EQ(2, xml.FindTag("LegacyApplication", -1));
  EXPECT_EQ(4, xml.FindTag("LegacyApplication", 2));
  EXPECT_EQ(6, xml.FindTag("LegacyApplication", 4));
  EXPECT_EQ(-1, xml.FindTag("LegacyApplication", 6));
  EXPECT_EQ(-1, xml.FindTag("legacyapplication", -1));
  // The search after an id works as in FindTag but stays below one parent, so behind 4 it gives -1
  // although 6 has the same name. A parent id that does not exist simply has no children.
  EXPECT_EQ(4, xml.FindChild(1, "LegacyApplication", 2));
  EXPECT_EQ(-1, xml.FindChild(1, "LegacyApplication", 4));
  EXPECT_EQ(0, xml.FindChild(-1, "QuarnGroupInstallation", -1));
  EXPECT_EQ(-1, xml.FindChild(99, "FN", -1));

  PList<int> list;
  list.Add(42);
  // GetChildren appends and does not clear the list: the 42 stays in front and the three children
  // of the root make the count 4.
  EXPECT_EQ(0, xml.GetChildren(0, &list));
  ASSERT_EQ(4, list.Count());
  EXPECT_EQ(42, list[0]);
  EXPECT_EQ(1, list[1]);
  EXPECT_EQ(5, list[2]);
  EXPECT_EQ(7, list[3]);
  PList<int> top;
  xml.GetChildren(-1, &top);
  ASSERT_EQ(1, top.Count());
  EXPECT_EQ(0, top[0]);
}

TEST(PxmlQuery, FullPaths) {
  PXML xml;
  xml.ParseText(kTemplate);
  // FindFullSubTag wants each step to be a child of the one before, so a single missing step gives
  // -1. FindFullTag passes over a missing step, but the last step has to be found:
  // ".../Missing/Files" gives 7 and ".../Files/Missing" gives -1. "Files/FileSet" works only from
  // parent 0, because neither name occurs at the top level. A leading slash makes no difference.
  const struct {
    const char* path;
    int parent;
    int sub;   // FindFullSubTag(parent, path)
    int full;  // FindFullTag(path, -1, ...)
  } cases[] = {
      {"/QuarnGroupInstallation/ProductDesc/LegacyApplication", -1, 2, 2},
      {"QuarnGroupInstallation/Files/FileSet/FN", -1, 9, 9},
      {"/QuarnGroupInstallation/Missing/Files", -1, -1, 7},  // a missing middle is passed over
      {"/QuarnGroupInstallation/Files/Missing", -1, -1, -1},
      {"/Nope/QuarnGroupInstallation", -1, -1, 0},
      {"Files/FileSet", 0, 8, -1},
      {"FileSet//FN", 7, -1, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(c.sub, xml.FindFullSubTag(c.parent, c.path));
    EXPECT_EQ(c.full, xml.FindFullTag(c.path, -1, nullptr));
  }

  PList<int> matches;
  EXPECT_EQ(7, xml.FindFullTag("/QuarnGroupInstallation/Missing/Files", -1, &matches));
  // The list receives one id for each step that was found, so Missing leaves no entry between the
  // root and Files.
  ASSERT_EQ(2, matches.Count());
  EXPECT_EQ(0, matches[0]);
  EXPECT_EQ(7, matches[1]);
}

TEST(PxmlQuery, FindFullTagIteratesSiblings) {
  PXML xml;
  xml.ParseText(kTemplate);
  const char* path = "/QuarnGroupInstallation/ProductDesc/LegacyApplication";
  std::vector<int> seen;
  for (int id = xml.FindFullTag(path, -1, nullptr); id >= 0; id = xml.FindFullTag(path, id, nullptr)) {
    seen.push_back(id);
    // Stops the loop should the search ever return the same id again instead of moving on.
    ASSERT_LT(seen.size(), 10u);
  }
  // The siblings below the first ProductDesc; the second ProductDesc's
  // application is not reached this way.
  EXPECT_EQ((std::vector<int>{2, 4}), seen);
  EXPECT_EQ(-1, xml.FindFullTag(path, 99, nullptr));
}

// The child queries answer from an index; after every kind of tree change
// they must still agree with a plain walk over the node table.
TEST(PxmlQuery, ChildQueriesFollowTreeChanges) {
  PXML xml;
  // The checks go through the const reference, so they never ask for a writable node themselves;
  // only the steps between them change the tree.
  const PXML& view = xml;
  auto expectLikeScan = [&](const char* step) {
    SCOPED_TRACE(step);
    const int count = view.GetNodeCount();
    // The range reaches past both ends on purpose: -2, count and count + 1 are ids without a node,
    // and the queries must agree with the scan for them as well.
    for (int parent = -2; parent <= count + 1; ++parent) {
      std::vector<int> scan;
      for (int i = 0; i < count; ++i)
        if (view.GetNode(i)->parent == parent) scan.push_back(i);
      PList<int> list;
      view.GetChildren(parent, &list);
      std::vector<int> got;
      for (int i = 0; i < list.Count(); ++i) got.push_back(list[i]);
      // Order counts as well as content: children come in ascending id order. A failed ASSERT
      // leaves only this lambda, so the later steps of the test still run.
      ASSERT_EQ(scan, got) << "children of " << parent;
      for (const char* name : {"a", "b", "c"}) {
        for (int after = -1; after <= count; ++after) {
          int first = -1;
          for (int id : scan)
            if (id > after && std::strcmp(view.GetNode(id)->name, name) == 0) {
              first = id;
              break;
            }
          ASSERT_EQ(first, view.FindChild(parent, name, after)) << parent << " " << name << " " << after;
        }
      }
    }
  };

  xml.ParseText("<r><a/><b><a/><c/></b><a/></r>");  // r0 a1 b2 a3 c4 a5
  expectLikeScan("parsed");
  // The path leads through b2, so the result is its child a3 and not a1 below the root.
  EXPECT_EQ(3, xml.FindFullSubTag(0, "b/a"));

  xml.ParseText("<r><c/></r>");  // r6 c7: a second top-level element
  expectLikeScan("parsed more");
  // Starting after the first r, id 0, the search goes on to the second one, 6, and finds its child
  // 7.
  EXPECT_EQ(7, xml.FindFullTag("r/c", 0, nullptr));

  EXPECT_EQ(8, xml.AddNode("a", 2));
  expectLikeScan("AddNode");
  EXPECT_EQ(8, xml.FindChild(2, "a", 3));

  EXPECT_EQ(10, xml.SetTagData(4, "b/c", "t", false));  // creates b9 below c4, c10 below it
  expectLikeScan("SetTagData");
  // The new nodes continue the old branch: b2, c4, b9, c10.
  EXPECT_EQ(10, xml.FindFullSubTag(0, "b/c/b/c"));
  EXPECT_EQ(10, xml.SetTagData(4, "b/c", "u", false));  // found now, nothing new
  EXPECT_EQ(11, xml.GetNodeCount());

  // Hand-made moves through the writable node: under a later node, under
  // an id that does not exist yet, then that id comes into being.
  xml.GetNode(1)->parent = 10;
  expectLikeScan("moved below a later node");
  // Node 1 is now the child of node 10, so a child can have a lower id than its parent, and
  // neither the queries nor the writer may count on the order a parse produces.
  EXPECT_EQ(1, xml.FindFullSubTag(4, "b/c/a"));
  EXPECT_EQ("<c>\n <b>\n  <c>\n   <a></a>\n  </c>\n </b>\n</c>\n", writeToString(xml, 4, 0));
  xml.GetNode(5)->parent = 11;
  // With ids 0 to 10 in the table, 11 is not covered by a ChildIndex, yet asking for the children
  // of 11 must still list node 5, as the scan does.
  expectLikeScan("moved below a missing id");
  // Both elements named a that were below the root, 1 and 5, have been moved away.
  EXPECT_EQ(-1, xml.FindChild(0, "a", 3));
  EXPECT_EQ(11, xml.AddNode("c", -1));
  expectLikeScan("missing id added");
  // The new node received exactly the id that node 5 already named as its parent, so 5 is its
  // child without a further change.
  EXPECT_EQ(5, xml.FindFullTag("c/a", -1, nullptr));
  EXPECT_EQ(5, xml.FindFullSubTag(-1, "c/a"));
}

// --- changing ------------------------------------------------------------

TEST(PxmlChange, SetParVal) {
  PXML xml;
  xml.ParseText("<a Name=\"1\" name=\"2\"/>");
  // Matching ignores case and changes the last of several equal names, the same entry ParVal
  // reads, so what is set can be read back.
  EXPECT_EQ(0, xml.SetParVal(0, "NAME", "3"));
  const PStrPairList* attrs = xml.GetNode(0)->attributes;
  ASSERT_EQ(2, attrs->Count());
  EXPECT_STREQ("1", attrs->GetValue(0));
  EXPECT_STREQ("3", attrs->GetValue(1));
  EXPECT_EQ(0, xml.SetParVal(0, "NewOne", "v"));
  // The list pointer taken before the call is still used here: adding an attribute extends the
  // same list object. The new name keeps the case it was given.
  ASSERT_EQ(3, attrs->Count());
  EXPECT_STREQ("NewOne", attrs->GetName(2));
  EXPECT_STREQ("v", xml.ParVal(0, "newone"));
  EXPECT_EQ(0, xml.SetParVal(0, "newone", nullptr));
  // A null value reads like a missing attribute through ParVal, although the writer puts such an
  // attribute out with an empty value.
  EXPECT_EQ(nullptr, xml.ParVal(0, "NewOne"));
  EXPECT_EQ(-1, xml.SetParVal(1, "x", "y"));
  EXPECT_EQ(-1, xml.SetParVal(-1, "x", "y"));
}

TEST(PxmlChange, SetTagDataCreatesOnWrite) {
  PXML xml;
  // The missing element is created at the top level, because the parent is -1. Null text stays
  // null and is not turned into "".
  int root = xml.SetTagData(-1, "/DefValues", nullptr, false);
  EXPECT_EQ(0, root);
  EXPECT_EQ(nullptr, xml.GetNode(root)->data);

  int v1 = xml.SetTagData(root, "Group/Value", "one", false);
  // Group becomes node 1 and Value node 2. Nodes created on the way get empty text, and the given
  // text goes to the last step only.
  ASSERT_EQ(3, xml.GetNodeCount());
  EXPECT_STREQ("", xml.GetNode(1)->data);  // intermediate node
  EXPECT_EQ(1, xml.GetNode(v1)->parent);
  EXPECT_STREQ("one", xml.GetNode(v1)->data);

  // Same path without always-new: the text is replaced in place.
  EXPECT_EQ(v1, xml.SetTagData(root, "Group/Value", "two", false));
  EXPECT_EQ(3, xml.GetNodeCount());
  EXPECT_STREQ("two", xml.GetNode(v1)->data);
  EXPECT_EQ(v1, xml.SetTagData(root, "Group/Value", nullptr, false));
  EXPECT_EQ(nullptr, xml.GetNode(v1)->data);

  // Always-new: a second node of that name below the same parent.
  int v2 = xml.SetTagData(root, "Group/Value", "three", true);
  // Only the last step is created anew; the existing Group is reused, so the count rises by one,
  // not two. A lookup by path keeps finding the older of the two.
  EXPECT_EQ(4, xml.GetNodeCount());
  EXPECT_NE(v1, v2);
  EXPECT_EQ(1, xml.GetNode(v2)->parent);
  EXPECT_STREQ("three", xml.GetNode(v2)->data);
  EXPECT_EQ(v1, xml.FindFullSubTag(root, "Group/Value"));
  EXPECT_NE(nullptr, xml.GetNode(v2)->attributes);
  EXPECT_EQ(0, xml.GetNode(v2)->attributes->Count());
}

TEST(PxmlChange, SetData) {
  PXML xml;
  int id = xml.AddNode("n", -1);
  xml.GetNode(id)->setData("abc");
  EXPECT_STREQ("abc", xml.GetNode(id)->data);
  // The argument is the very text being replaced, so setData must not release the old text before
  // it is done with the new one.
  xml.GetNode(id)->setData(xml.GetNode(id)->data);  // own text
  EXPECT_STREQ("abc", xml.GetNode(id)->data);
  xml.GetNode(id)->setData(nullptr);
  EXPECT_EQ(nullptr, xml.GetNode(id)->data);
}

// --- writing -------------------------------------------------------------

TEST(PxmlWrite, ExactBytes) {
  PXML xml;
  // R has null text and a child, so its tags stand on lines of their own with the child between
  // them, one blank deeper. An element without children takes a single line, and each line ends
  // with a newline.
  int r = xml.SetTagData(-1, "R", nullptr, false);
  int l = xml.SetTagData(r, "L", "x", true);
  xml.SetParVal(l, "n", "1");
  EXPECT_EQ("<R>\n <L n=\"1\">x</L>\n</R>\n", writeToString(xml, r, 0));

  PXML deep;
  deep.ParseText(
      "<A k=\"&lt;&amp;&gt;\" q='\"' a=\"'\"><B><C>a&lt;b &amp; 'c' \"d\"</C><E/></B><F></F></A>");
  // An attribute with a null value is written as Null="", not left out.
  deep.SetParVal(0, "Null", nullptr);
  const char* expected =
      "<A k=\"&lt;&amp;&gt;\" q=\"&quot;\" a=\"&apos;\" Null=\"\">\n"
      " <B>\n"
      "  <C>a&lt;b &amp; &apos;c&apos; &quot;d&quot;</C>\n"
      "  <E></E>\n"
      " </B>\n"
      " <F></F>\n"
      "</A>\n";
  // All five special characters are written as entities, in text as well as in values, whichever
  // quotes the source used. "<E/>" comes out as a pair of tags, never in the short form.
  EXPECT_EQ(expected, writeToString(deep, 0, 0));
  // The depth sets only the indentation of the first line: node 2 at depth 2 starts with two
  // blanks, and node 1 at depth 3 puts its children at four.
  EXPECT_EQ("  <C>a&lt;b &amp; &apos;c&apos; &quot;d&quot;</C>\n", writeToString(deep, 2, 2));
  EXPECT_EQ("   <B>\n    <C>a&lt;b &amp; &apos;c&apos; &quot;d&quot;</C>\n    <E></E>\n   </B>\n",
            writeToString(deep, 1, 3));
}

TEST(PxmlWrite, WriteFileAndRoundTrip) {
  const char* doc =
      "<?xml version=\"1.0\"?>\n<!-- config -->\n"
      "<DefValues>\n"
      "  <Value Name=\"STDROOT\" DataType=\"value\">  /opt/a &amp; b </Value>\n"
      "  <Value Name='Q' DataType=\"value\">say &quot;x&quot; &lt;y&gt;</Value>\n"
      "  <Group><Value Name=\"E\"/></Group>\n"
      "</DefValues>\n";
  const char* expected =
      "<DefValues>\n"
      " <Value Name=\"STDROOT\" DataType=\"value\">/opt/a &amp; b</Value>\n"
      " <Value Name=\"Q\" DataType=\"value\">say &quot;x&quot; &lt;y&gt;</Value>\n"
      " <Group>\n"
      "  <Value Name=\"E\"></Value>\n"
      " </Group>\n"
      "</DefValues>\n";
  TempDir dir;
  PXML first;
  first.ParseText(doc);
  std::string path = dir.file("config.xml");
  // The declaration, the comment and the blanks around texts are not stored in the tree and so do
  // not reach the file.
  ASSERT_EQ(0, first.WriteFile(path.c_str()));
  EXPECT_EQ(expected, readFile(path));

  PXML second;
  ASSERT_EQ(0, second.ParseFile(path.c_str()));
  ASSERT_EQ(first.GetNodeCount(), second.GetNodeCount());
  for (int i = 0; i < first.GetNodeCount(); ++i) {
    SCOPED_TRACE(i);
    const NODEI* a = first.GetNode(i);
    const NODEI* b = second.GetNode(i);
    EXPECT_STREQ(a->name, b->name);
    EXPECT_EQ(a->parent, b->parent);
    // Null and empty text must survive the trip as different states: Group, which has a child, and
    // the empty Value inside it.
    EXPECT_EQ(a->data == nullptr, b->data == nullptr);
    if (a->data && b->data) {
      EXPECT_STREQ(a->data, b->data);
    }
    ASSERT_EQ(a->attributes->Count(), b->attributes->Count());
    for (int k = 0; k < a->attributes->Count(); ++k) {
      EXPECT_STREQ(a->attributes->GetName(k), b->attributes->GetName(k));
      EXPECT_STREQ(a->attributes->GetValue(k), b->attributes->GetValue(k));
    }
  }
  // Writing what was read back gives the same bytes again, so repeated saving does not alter a
  // document.
  EXPECT_EQ(expected, writeDocument(second));

  // A FILE target gets the same bytes as a stream.
  std::string via_file = dir.file("node.xml");
  std::FILE* f = std::fopen(via_file.c_str(), "w");
  ASSERT_NE(nullptr, f);
  EXPECT_EQ(0, second.WriteNode(3, f, nullptr, 1));
  // Closed before reading, because the bytes may still sit in the buffer of the FILE.
  std::fclose(f);
  EXPECT_EQ(" <Group>\n  <Value Name=\"E\"></Value>\n </Group>\n", readFile(via_file));
}

TEST(PxmlWrite, LongTextsAndNamesAreNotCut) {
  // Escaping turns the 3000 ampersands into 15000 bytes and the 2000 quotes into 12000, so room
  // measured by the source length would not be enough.
  std::string name(5000, 'n');
  std::string text(3000, '&');
  std::string value(2000, '"');
  PXML xml;
  int id = xml.SetTagData(-1, name.c_str(), text.c_str(), false);
  xml.SetParVal(id, "v", value.c_str());
  std::string escaped_text, escaped_value;
  for (int i = 0; i < 3000; ++i) escaped_text += "&amp;";
  for (int i = 0; i < 2000; ++i) escaped_value += "&quot;";
  std::string expected = "<" + name + " v=\"" + escaped_value + "\">" + escaped_text + "</" + name + ">\n";
  EXPECT_EQ(expected, writeToString(xml, id, 0));

  // Writing a second document in between leaves nothing behind.
  PXML other;
  other.SetTagData(-1, "o", "p", false);
  EXPECT_EQ("<o>p</o>\n", writeToString(other, 0, 0));
  EXPECT_EQ(expected, writeToString(xml, id, 0));

  PXML back;
  back.ParseText(expected);
  EXPECT_EQ(text, back.GetNode(0)->data);
  EXPECT_EQ(value, back.ParVal(0, "V"));
}

TEST(PxmlWrite, Failures) {
  PXML xml;
  xml.SetTagData(-1, "r/a", "text", false);
  TempDir dir;
  // -1 means that the target could not be opened, here for a missing directory and for a null
  // name; 1 means that writing failed.
  EXPECT_EQ(-1, xml.WriteFile(dir.file("no/such/dir.xml").c_str()));
  EXPECT_EQ(-1, xml.WriteFile(nullptr));
  // Linux offers this device, which opens normally but refuses the data; elsewhere the check is
  // skipped. So few bytes fit into the buffer of a FILE, so the error may show only when it is
  // flushed or closed.
  if (access("/dev/full", W_OK) == 0) {
    EXPECT_EQ(1, xml.WriteFile("/dev/full"));
  }
  char small[5];
  PBufStream full(small, 5);
  full.Open();
  // The subtree needs 22 bytes and the buffer takes 5. The other two calls fail for an unknown
  // node and for the lack of any target.
  EXPECT_EQ(1, xml.WriteNode(0, nullptr, &full, 0));
  EXPECT_EQ(1, xml.WriteNode(7, nullptr, &full, 0));
  EXPECT_EQ(1, xml.WriteNode(0, nullptr, nullptr, 0));
}

TEST(PxmlWrite, DeepNestingIsWrittenWithoutRecursion) {
  const int levels = 3000;
  std::string doc;
  for (int i = 0; i < levels; ++i) doc += "<d>";
  PXML xml;
  xml.ParseText(doc);
  ASSERT_EQ(levels, xml.GetNodeCount());
  // Each of the 2999 outer elements is indented twice, by up to 2998 blanks, which adds up to
  // about 9 million bytes, far beyond the default capacity.
  std::string out = writeToString(xml, 0, 0, 1 << 24);
  // Every element but the innermost spans two lines; the innermost, whose
  // text stayed null, is one line.
  size_t lines = 0;
  for (char c : out) lines += (c == '\n');
  EXPECT_EQ(static_cast<size_t>(2 * levels - 1), lines);
  EXPECT_EQ("<d>\n", out.substr(0, 4));
  EXPECT_EQ("</d>\n", out.substr(out.size() - 5));
}

// --- escaping --------------------------------------------------------------

TEST(PxmlEscape, BoundedBothWays) {
  // The capacity includes the terminating zero. "a&b" escapes to 7 characters and needs 8 bytes;
  // with 7 the b is lost; with 4 the entity no longer fits and output stops after a, without going
  // on to b.
  const struct {
    bool escape;
    const char* source;
    int capacity;
    const char* expected;
  } cases[] = {
      {true, "a<b>&'\"", 64, "a&lt;b&gt;&amp;&apos;&quot;"},
      {true, "a&b", 4, "a"},  // no half entity
      {true, "a&b", 7, "a&amp;"},
      {true, "a&b", 8, "a&amp;b"},
      {true, "abc", 1, ""},
      {false, "&lt;&gt;&amp;&apos;&quot;", 64, "<>&'\""},
      {false, "&lt;&gt;", 2, "<"},
      {false, "&amp;amp;&#38;&", 64, "&amp;&#38;&"},
      {false, "abcdef", 4, "abc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    char dest[64];
    // The filler exposes a missing terminator: the comparison would run on into the X characters.
    std::memset(dest, 'X', sizeof dest);
    // A length of -1 lets EscapeData read up to the terminating zero. Both functions return the
    // length written, not counting the terminator.
    int n = c.escape ? PXML::EscapeData(dest, c.capacity, c.source, -1)
                     : PXML::UnescapeData(dest, c.capacity, c.source, static_cast<int>(std::strlen(c.source)));
    EXPECT_STREQ(c.expected, dest);
    EXPECT_EQ(static_cast<int>(std::strlen(c.expected)), n);
  }
  // The length bounds the source: no terminator needed.
  char dest[8];
  const char unterminated[3] = {'&', 'l', 't'};
  // Without its semicolon inside the given length "&lt" is no entity and is copied as three plain
  // characters.
  EXPECT_EQ(3, PXML::UnescapeData(dest, 8, unterminated, 3));
  EXPECT_STREQ("&lt", dest);
}

}  // namespace
