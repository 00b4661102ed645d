// The stand-in object runtime: objc_msgSend reaching methods of every shape with their
// arguments untouched (registers, stack, structures by value, variadic calls), messages to nil,
// selectors, classes and metaclasses, reference counts, autorelease pools and the message log.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdarg>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "corvane/objc/Control.h"
#include "corvane/objc/Runtime.h"

namespace {

using corvane::objc::method;

// A 24-byte structure, passed in memory like MTLSize.
struct Size3 {
  // Three 8-byte fields make 24 bytes.
  unsigned long width;
  unsigned long height;
  unsigned long depth;
};

// A 16-byte structure, returned in two registers.
struct Pair {
  long first;
  long second;
};

// This counter is atomic because Probe destructors can run on other threads, for example when a
// thread's pool drains as that thread ends.
std::atomic<int> gFreed{0};

struct Probe : corvane::objc::Object {
  explicit Probe(long t = 0) : tag(t) {}
  ~Probe() { ++gFreed; }
  long tag;
};

// ---- methods ----------------------------------------------------------------------------------

// Each argument weighted by its place, so that a swap or a lost argument shows.
long integers(id self, SEL /*cmd*/, long a, long b, long c, long d, long e, long f, long g) {
  // With 1..7 the arguments sum to 7654321, one argument per decimal digit, and the receiver's tag
  // is added on top. For the fixture's tag 7 the result is 7654328.
  return static_cast<Probe*>(self)->tag + a * 1 + b * 10 + c * 100 + d * 1000 + e * 10000 +
         f * 100000 + g * 1000000;
}

// The weights are powers of two, and the test values are multiples of 0.5, so every product and
// sum here is exact and EXPECT_EQ can compare doubles.
double floats(id /*self*/, SEL /*cmd*/, double a, double b, double c, double d, double e, double f,
              double g, double h, double i, float j) {
  return a * 1 + b * 2 + c * 4 + d * 8 + e * 16 + f * 32 + g * 64 + h * 128 + i * 256 +
         static_cast<double>(j) * 512;
}

// Two structures in memory, then an integer back in a register.
long sizes(id /*self*/, SEL /*cmd*/, Size3 grid, Size3 group, long after) {
  // For grid {1920, 1080, 1}, group {32, 16, 1} and after 9, the result is
  // 1920+10800+100+32000+160000+100000+9000000 = 9304820.
  return static_cast<long>(grid.width * 1 + grid.height * 10 + grid.depth * 100 +
                           group.width * 1000 + group.height * 10000 + group.depth * 100000) +
         after * 1000000;
}

// Each argument lands in its own decimal range, so a value read from the wrong place changes the
// result. The text must not be null, because strlen is called on it.
double mixed(id /*self*/, SEL /*cmd*/, float f, long i, double d, Size3 s, const char* text) {
  return static_cast<double>(f) + static_cast<double>(i) * 10 + d * 100 +
         static_cast<double>(s.width + s.height + s.depth) * 1000 +
         static_cast<double>(std::strlen(text)) * 100000;
}

Pair pair(id /*self*/, SEL /*cmd*/, long a, long b) { return Pair{a, b}; }

float half(id /*self*/, SEL /*cmd*/, float v) { return v / 2; }

// Doubles through the variadic part: %al must reach the method as the caller set it.
double variadicSum(id /*self*/, SEL /*cmd*/, int count, ...) {
  // The variadic part is read as doubles only, so callers must pass doubles after `count`.
  va_list args;
  va_start(args, count);
  double sum = 0;
  for (int k = 0; k < count; ++k) {
    sum += va_arg(args, double) * (k + 1);
  }
  va_end(args);
  return sum;
}

// The method returns the cmd it received, which lets a test check that the runtime passes the
// selector as sent. The same function is registered under two names.
SEL selectorSent(id /*self*/, SEL cmd) { return cmd; }

id receiverOf(id self, SEL /*cmd*/) { return self; }

long tagOf(id self, SEL /*cmd*/) { return static_cast<Probe*>(self)->tag; }
long subclassTag(id self, SEL /*cmd*/) { return -static_cast<Probe*>(self)->tag; }

// As a class method, cls is the class object the message was sent to, so the subclass's newProbe:
// yields an object whose isa is the subclass.
id newProbe(id cls, SEL /*cmd*/, long tag) {
  return corvane::objc::make<Probe>(reinterpret_cast<Class>(cls), tag);
}

Class probeClass() {
  // The static local makes the definition happen once per process; a second definition of the same
  // name aborts (AClassIsDefinedOnce). The last list holds the class methods, and "receiver"
  // appears in both lists.
  static const Class cls = corvane::objc::defineClassOf<Probe>(
      "RuntimeTestProbe", nullptr,
      {{"integers:::::::", method(integers)},
       {"floats::::::::::", method(floats)},
       {"sizes:group:after:", method(sizes)},
       {"mixed:::::", method(mixed)},
       {"pair::", method(pair)},
       {"half:", method(half)},
       {"sum:", method(variadicSum)},
       {"selectorSent", method(selectorSent)},
       {"selectorSentToo", method(selectorSent)},
       {"receiver", method(receiverOf)},
       {"tag", method(tagOf)}},
      {{"newProbe:", method(newProbe)}, {"receiver", method(receiverOf)}});
  return cls;
}

// Inherits everything and answers "tag" its own way.
Class subclass() {
  // Only "tag" is given; every other instance and class method, newProbe: included, is found
  // through probeClass().
  static const Class cls = corvane::objc::defineClassOf<Probe>("RuntimeTestSubprobe", probeClass(),
                                                               {{"tag", method(subclassTag)}});
  return cls;
}

template <typename Method>
Method* messenger() {
  return reinterpret_cast<Method*>(objc_msgSend);
}

SEL sel(const char* name) { return sel_registerName(name); }

id newProbeOf(Class cls, long tag) {
  // The class is sent as an ordinary receiver, so newProbe: is looked up among the class methods.
  return messenger<id(id, SEL, long)>()(reinterpret_cast<id>(cls), sel("newProbe:"), tag);
}

class ObjcRuntime : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every fixture test starts with one probe of tag 7 and retain count 1, which TearDown gives
    // back.
    probe = newProbeOf(probeClass(), 7);
    ASSERT_NE(probe, nullptr);
  }
  void TearDown() override { objc_release(probe); }
  id probe = nullptr;
};

// ---- objc_msgSend -----------------------------------------------------------------------------

TEST_F(ObjcRuntime, IntegerArgumentsInRegistersAndOnTheStack) {
  const long got = messenger<long(id, SEL, long, long, long, long, long, long, long)>()(
      probe, sel("integers:::::::"), 1, 2, 3, 4, 5, 6, 7);
  EXPECT_EQ(got, integers(probe, nullptr, 1, 2, 3, 4, 5, 6, 7));
  EXPECT_EQ(got, 7 + 7654321);
}

TEST_F(ObjcRuntime, FloatingArgumentsInEveryVectorRegisterAndOnTheStack) {
  using Floats = double(id, SEL, double, double, double, double, double, double, double, double,
                        double, float);
  const double got = messenger<Floats>()(probe, sel("floats::::::::::"), 1.5, 2.5, 3.5, 4.5, 5.5,
                                         6.5, 7.5, 8.5, 9.5, 10.5f);
  EXPECT_EQ(got, floats(probe, nullptr, 1.5, 2.5, 3.5, 4.5, 5.5, 6.5, 7.5, 8.5, 9.5, 10.5f));
}

TEST_F(ObjcRuntime, StructuresByValueAsMetalPassesSizes) {
  const Size3 grid = {1920, 1080, 1};
  const Size3 group = {32, 16, 1};
  const long got = messenger<long(id, SEL, Size3, Size3, long)>()(probe, sel("sizes:group:after:"),
                                                                  grid, group, 9);
  EXPECT_EQ(got, sizes(probe, nullptr, grid, group, 9));
}

TEST_F(ObjcRuntime, MixedArgumentsAndResultsInTwoRegisters) {
  const Size3 s = {1, 2, 3};
  const double got = messenger<double(id, SEL, float, long, double, Size3, const char*)>()(
      probe, sel("mixed:::::"), 0.25f, 3, 0.5, s, "abc");
  EXPECT_EQ(got, mixed(probe, nullptr, 0.25f, 3, 0.5, s, "abc"));

  // 1L << 40 needs the full width of the second result register, so a truncated half would show.
  const Pair p = messenger<Pair(id, SEL, long, long)>()(probe, sel("pair::"), -4, 1L << 40);
  EXPECT_EQ(p.first, -4);
  EXPECT_EQ(p.second, 1L << 40);
  EXPECT_EQ(messenger<float(id, SEL, float)>()(probe, sel("half:"), 5.0f), 2.5f);
}

TEST_F(ObjcRuntime, VariadicCall) {
  // The weighted sum is 1.25*1 + 2.5*2 + 4.0*3 = 18.25.
  const double got = messenger<double(id, SEL, int, ...)>()(probe, sel("sum:"), 3, 1.25, 2.5, 4.0);
  EXPECT_EQ(got, 1.25 * 1 + 2.5 * 2 + 4.0 * 3);
}

TEST_F(ObjcRuntime, TheMethodReceivesTheReceiverAndTheSelector) {
  EXPECT_EQ(messenger<id(id, SEL)>()(probe, sel("receiver")), probe);
  EXPECT_EQ(messenger<SEL(id, SEL)>()(probe, sel("selectorSent")), sel("selectorSent"));
  EXPECT_EQ(messenger<SEL(id, SEL)>()(probe, sel("selectorSentToo")), sel("selectorSentToo"));
}

TEST_F(ObjcRuntime, MessagesToNilGiveZeroInEveryResultRegister) {
  // Arguments that would be left in the result registers if nothing cleared them.
  EXPECT_EQ(messenger<id(id, SEL)>()(nullptr, sel("receiver")), nullptr);
  EXPECT_EQ(messenger<long(id, SEL, long, long, long, long, long, long, long)>()(
                nullptr, sel("integers:::::::"), 1, 2, 3, 4, 5, 6, 7),
            0);
  const Pair p = messenger<Pair(id, SEL, long, long)>()(nullptr, sel("pair::"), 5, 6);
  EXPECT_EQ(p.first, 0);
  EXPECT_EQ(p.second, 0);
  EXPECT_EQ(messenger<float(id, SEL, float)>()(nullptr, sel("half:"), 5.0f), 0.0f);
  EXPECT_EQ(messenger<double(id, SEL, int, ...)>()(nullptr, sel("sum:"), 1, 2.0), 0.0);
}

// ---- selectors and classes ----------------------------------------------------------------------

TEST(ObjcSelectors, OneSelectorPerName) {
  const std::string name = "someSelector:with:";
  // Two separate strings with the same text give the same SEL, so selectors compare by pointer.
  EXPECT_EQ(sel_registerName(name.c_str()), sel_registerName("someSelector:with:"));
  EXPECT_NE(sel_registerName("someSelector:with:"), sel_registerName("someSelector:"));
  EXPECT_STREQ(corvane::objc::selectorName(sel_registerName(name.c_str())), "someSelector:with:");

  // The same on many threads at once.
  std::vector<SEL> seen(8);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < seen.size(); ++t) {
    // Each thread writes only its own slot, so no locking is needed around `seen`.
    threads.emplace_back([&seen, t] { seen[t] = sel_registerName("registeredOnThreads"); });
  }
  for (std::thread& t : threads) {
    t.join();
  }
  for (SEL s : seen) {
    EXPECT_EQ(s, sel_registerName("registeredOnThreads"));
  }
}

TEST_F(ObjcRuntime, ClassesByNameAndClassMethods) {
  EXPECT_EQ(objc_getClass("RuntimeTestProbe"), probeClass());
  EXPECT_EQ(objc_getClass("NoSuchClass"), nullptr);
  EXPECT_EQ(probe->isa, probeClass());
  EXPECT_STREQ(corvane::objc::className(probeClass()), "RuntimeTestProbe");

  // A class receives its class methods; "receiver" exists on both sides.
  const id cls = reinterpret_cast<id>(objc_getClass("RuntimeTestProbe"));
  // The class answers its class-method "receiver" with itself. Retaining and releasing the class
  // leaves it registered and its count at 1.
  EXPECT_EQ(messenger<id(id, SEL)>()(cls, sel("receiver")), cls);
  EXPECT_EQ(corvane::objc::retainCount(cls), 1);
  EXPECT_EQ(objc_retain(cls), cls);
  objc_release(cls);
  EXPECT_EQ(reinterpret_cast<id>(objc_getClass("RuntimeTestProbe")), cls);
}

TEST_F(ObjcRuntime, SubclassesInheritAndOverride) {
  const id sub = newProbeOf(subclass(), 5);
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(sub->isa, subclass());
  EXPECT_EQ(messenger<long(id, SEL)>()(sub, sel("tag")), -5);
  EXPECT_EQ(messenger<long(id, SEL)>()(probe, sel("tag")), 7);
  // The inherited integers: reads the tag field directly, not through "tag", so it sees +5: 5 + 1
  // = 6.
  EXPECT_EQ(messenger<long(id, SEL, long, long, long, long, long, long, long)>()(
                sub, sel("integers:::::::"), 1, 0, 0, 0, 0, 0, 0),
            6);
  objc_release(sub);
}

TEST_F(ObjcRuntime, UnrecognizedSelectorsAbort) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // An instance does not answer its class's class methods, nor the reverse.
  EXPECT_DEATH(messenger<id(id, SEL, long)>()(probe, sel("newProbe:"), 1),
               "-\\[RuntimeTestProbe newProbe:\\]: unrecognized selector");
  EXPECT_DEATH(messenger<long(Class, SEL)>()(objc_getClass("RuntimeTestProbe"), sel("tag")),
               "\\+\\[RuntimeTestProbe tag\\]: unrecognized selector");
}

TEST(ObjcClasses, AClassIsDefinedOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Calling probeClass() first guarantees the name already exists before the second definition is
  // attempted.
  probeClass();
  EXPECT_DEATH(corvane::objc::defineClassOf<Probe>("RuntimeTestProbe", nullptr, {}),
               "class RuntimeTestProbe defined twice");
}

// ---- reference counts and pools -----------------------------------------------------------------

TEST_F(ObjcRuntime, ReferenceCountsFreeAtZero) {
  const long live = corvane::objc::liveObjects("RuntimeTestProbe");
  const int freed = gFreed;
  const id object = newProbeOf(probeClass(), 1);
  EXPECT_EQ(corvane::objc::retainCount(object), 1);
  EXPECT_EQ(corvane::objc::liveObjects("RuntimeTestProbe"), live + 1);
  EXPECT_EQ(objc_retain(object), object);
  EXPECT_EQ(corvane::objc::retainCount(object), 2);
  objc_release(object);
  EXPECT_EQ(corvane::objc::retainCount(object), 1);
  EXPECT_EQ(gFreed, freed);
  objc_release(object);
  EXPECT_EQ(gFreed, freed + 1);
  EXPECT_EQ(corvane::objc::liveObjects("RuntimeTestProbe"), live);
  EXPECT_EQ(corvane::objc::liveObjects("NoSuchClass"), 0);

  // A nil retain answers nil, and a nil release does nothing.
  EXPECT_EQ(objc_retain(nullptr), nullptr);
  objc_release(nullptr);
}

TEST_F(ObjcRuntime, ManyThreadsRetainingAndReleasingOneObject) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // Eight threads each run 20000 retain/release pairs around a message. If any count is lost or
    // doubled, the count ends off 1 or the probe is freed early.
    threads.emplace_back([this] {
      for (int k = 0; k < 20000; ++k) {
        objc_retain(probe);
        if (messenger<long(id, SEL)>()(probe, sel("tag")) != 7) {
          ADD_FAILURE() << "wrong answer on a thread";
          return;
        }
        objc_release(probe);
      }
    });
  }
  for (std::thread& t : threads) {
    t.join();
  }
  EXPECT_EQ(corvane::objc::retainCount(probe), 1);
}

TEST_F(ObjcRuntime, PoolsReleaseWhatWasAutoreleasedIntoThem) {
  const int freed = gFreed;
  void* outer = objc_autoreleasePoolPush();
  const id first = objc_autorelease(newProbeOf(probeClass(), 1));
  // The retain is matched by this autorelease, so `kept` sits at 2 until the outer pool is popped.
  const id kept = objc_autorelease(objc_retain(probe));
  void* inner = objc_autoreleasePoolPush();
  const id second = objc_autorelease(newProbeOf(probeClass(), 2));
  EXPECT_EQ(corvane::objc::retainCount(second), 1);
  // Popping `inner` releases only what was autoreleased after its push, so `first` and `kept`
  // survive it.
  objc_autoreleasePoolPop(inner);
  EXPECT_EQ(gFreed, freed + 1);  // second only
  EXPECT_EQ(corvane::objc::retainCount(first), 1);
  EXPECT_EQ(corvane::objc::retainCount(kept), 2);
  objc_autoreleasePoolPop(outer);
  EXPECT_EQ(gFreed, freed + 2);
  EXPECT_EQ(corvane::objc::retainCount(probe), 1);
  EXPECT_EQ(objc_autorelease(nullptr), nullptr);
}

TEST_F(ObjcRuntime, PoolsBelongToTheirThreadAndAreDrainedWhenItEnds) {
  const int freed = gFreed;
  const corvane::objc::AutoreleasePool pool;
  std::thread other([] {
    // This pool is never popped; the thread's end drains it, which is why gFreed has risen once
    // join returns.
    objc_autoreleasePoolPush();  // left open
    objc_autorelease(newProbeOf(probeClass(), 3));
  });
  other.join();
  EXPECT_EQ(gFreed, freed + 1);
}

TEST_F(ObjcRuntime, AutoreleasingWithoutAPoolAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The fixture has no pool, so this autorelease finds none and ends the child process.
  EXPECT_DEATH(objc_autorelease(newProbeOf(probeClass(), 4)),
               "object of class RuntimeTestProbe autoreleased with no pool in place");
}

// ---- message log --------------------------------------------------------------------------------

TEST_F(ObjcRuntime, TheLogRecordsEveryMessageWithItsSender) {
  corvane::objc::clearMessageLog();
  messenger<long(id, SEL)>()(probe, sel("tag"));  // not logged yet
  corvane::objc::setMessageLogging(true);
  // Only messages sent while logging is on are recorded: this one, newProbe: and the nil message,
  // three in all.
  messenger<long(id, SEL)>()(probe, sel("tag"));
  const id made = newProbeOf(probeClass(), 2);
  messenger<float(id, SEL, float)>()(nullptr, sel("half:"), 1.0f);
  corvane::objc::setMessageLogging(false);
  messenger<long(id, SEL)>()(probe, sel("tag"));
  objc_release(made);

  const std::vector<corvane::objc::Message> log = corvane::objc::messageLog();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].receiver, probe);
  EXPECT_EQ(log[0].receiverClass, "RuntimeTestProbe");
  EXPECT_FALSE(log[0].toClass);
  EXPECT_EQ(log[0].selector, "tag");
  EXPECT_EQ(log[1].receiver, reinterpret_cast<id>(probeClass()));
  EXPECT_TRUE(log[1].toClass);
  EXPECT_EQ(log[1].selector, "newProbe:");
  EXPECT_EQ(log[2].receiver, nullptr);
  EXPECT_EQ(log[2].receiverClass, "nil");
  EXPECT_EQ(log[2].selector, "half:");
  // Each was sent from this program, not from the runtime library.
  const void* here = reinterpret_cast<const void*>(&probeClass);
  // objc_retain lives in the runtime's image; the check below uses its address to tell the runtime
  // apart from this program.
  const void* runtime = reinterpret_cast<const void*>(&objc_retain);
  for (const corvane::objc::Message& m : log) {
    EXPECT_TRUE(corvane::objc::sameImage(m.returnAddress, here));
    EXPECT_FALSE(corvane::objc::sameImage(m.returnAddress, runtime));
  }
  corvane::objc::clearMessageLog();
  EXPECT_TRUE(corvane::objc::messageLog().empty());
}

TEST_F(ObjcRuntime, TheReferenceLogRecordsRetainsAndReleasesOfObjects) {
  corvane::objc::clearReferenceLog();
  corvane::objc::setReferenceLogging(true);
  objc_retain(probe);
  // Neither a nil retain nor a class retain is logged, and creating `made` logs no retain, leaving
  // three entries.
  objc_retain(nullptr);
  objc_retain(reinterpret_cast<id>(objc_getClass("RuntimeTestProbe")));
  const id made = newProbeOf(probeClass(), 2);
  objc_release(made);
  objc_release(probe);
  corvane::objc::setReferenceLogging(false);
  objc_retain(probe);
  objc_release(probe);

  const std::vector<corvane::objc::ReferenceChange> log = corvane::objc::referenceLog();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].object, probe);
  EXPECT_TRUE(log[0].retain);
  EXPECT_EQ(log[1].object, made);
  EXPECT_FALSE(log[1].retain);
  EXPECT_EQ(log[1].objectClass, "RuntimeTestProbe");
  EXPECT_EQ(log[2].object, probe);
  EXPECT_FALSE(log[2].retain);
  for (const corvane::objc::ReferenceChange& c : log) {
    EXPECT_TRUE(
        corvane::objc::sameImage(c.returnAddress, reinterpret_cast<const void*>(&probeClass)));
  }
  corvane::objc::clearReferenceLog();
  EXPECT_TRUE(corvane::objc::referenceLog().empty());
}

}  // namespace
