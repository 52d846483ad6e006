// cyclone_ros_peer: a ROS 2-compatible participant built only on CycloneDDS, for tests that
// prove our layer interoperates with an independent DDS implementation. It uses the ROS 2
// naming on the wire (topic rt/<name>, type pkg::msg::dds_::T_), the default ROS 2 QoS
// (reliable, volatile, keep last 10) and plain CDR (XCDR1), and takes its DDS configuration
// from the environment (CYCLONEDDS_URI, ROS_DOMAIN_ID). Every mode ends on its own.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "cyclone_peer/cdr.hpp"
#include "peer_types.hpp"
#include "rmw_dds_common.h"
#include "sensor_msgs.h"
#include "std_msgs.h"
#include "std_srvs.h"
#include "tf2_msgs.h"

namespace {

using cyclonePeer::PeerType;
using Clock = std::chrono::steady_clock;

constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;

int fail(const std::string& message) {
  std::fprintf(stderr, "cyclone_ros_peer: %s\n", message.c_str());
  return kFailed;
}

int usage() {
  std::fprintf(stderr,
               "usage: cyclone_ros_peer [--node <name>] [--best-effort] <mode> ...\n"
               "modes: pub <topic> <type> <count> [text]\n"
               "       sub <topic> <type> <count> <timeout-s>\n"
               "       echo <in-topic> <out-topic> <type> <count> <timeout-s>\n"
               "       trigger-client <service> <timeout-s>\n"
               "       camera <topic> <width> <height> <count> <rate-hz> <readers>\n"
               "       rgbd-camera <prefix> <seconds> [frame-prefix]\n"
               "       bursts <topic> <rounds> <size> <keep> <hold-s>\n"
               "       twins <topic> <hold-s>\n"
               "types: %s\n",
               cyclonePeer::peerTypeNames().c_str());
  return kUsage;
}

bool parseCount(const char* text, long& value) {
  char* end = nullptr;
  value = std::strtol(text, &end, 10);
  return end != text && *end == '\0' && value >= 0 && value <= 1000000;
}

// "/ns/chatter" and "ns/chatter" both live on DDS topic "<prefix>/ns/chatter".
std::string ddsTopicName(const char* prefix, std::string rosName, const char* suffix = "") {
  while (!rosName.empty() && rosName.front() == '/') rosName.erase(0, 1);
  return std::string(prefix) + "/" + rosName + suffix;
}

dds_domainid_t domainFromEnvironment() {
  const char* id = std::getenv("ROS_DOMAIN_ID");
  long value = 0;
  return id && parseCount(id, value) && value <= 232 ? static_cast<dds_domainid_t>(value) : 0;
}

// Set with --best-effort: every topic endpoint of the mode is best effort instead of reliable.
bool gBestEffort = false;

// Owns the participant; deleting it removes every entity created under it.
class Participant {
 public:
  Participant() : handle_(dds_create_participant(domainFromEnvironment(), nullptr, nullptr)) {
    qos_ = dds_create_qos();
    if (gBestEffort)
      dds_qset_reliability(qos_, DDS_RELIABILITY_BEST_EFFORT, 0);
    else
      dds_qset_reliability(qos_, DDS_RELIABILITY_RELIABLE, DDS_MSECS(100));
    dds_qset_durability(qos_, DDS_DURABILITY_VOLATILE);
    dds_qset_history(qos_, DDS_HISTORY_KEEP_LAST, 10);
    // ROS 2 Humble peers speak XCDR1; without this Cyclone may offer XCDR2 as well.
    const dds_data_representation_id_t xcdr1 = DDS_DATA_REPRESENTATION_XCDR1;
    dds_qset_data_representation(qos_, 1, &xcdr1);
  }
  ~Participant() {
    // As a ROS 2 node does when its endpoints are destroyed: it announces itself without them,
    // so the graph learns at once that they are gone (discovery's own disposals may be read by
    // others only once the lease ends).
    if (announcer_ > 0 && announceNode(nodeName_, {}, {}))
      dds_wait_for_acks(announcer_, DDS_SECS(1));
    dds_delete_qos(qos_);
    if (handle_ > 0) dds_delete(handle_);
  }
  Participant(const Participant&) = delete;
  Participant& operator=(const Participant&) = delete;

  bool ok() const { return handle_ > 0; }

  dds_entity_t topic(const std::string& name, const dds_topic_descriptor_t* desc) {
    return dds_create_topic(handle_, desc, name.c_str(), qos_, nullptr);
  }
  dds_entity_t writer(dds_entity_t topic) { return dds_create_writer(handle_, topic, qos_, nullptr); }
  dds_entity_t reader(dds_entity_t topic) { return dds_create_reader(handle_, topic, qos_, nullptr); }

  // Announces one ROS node owning the given endpoints on "ros_discovery_info", as every ROS 2
  // participant does, so graph queries see the peer's node and not only bare DDS endpoints.
  bool announceNode(const std::string& name, const std::vector<dds_entity_t>& readers,
                    const std::vector<dds_entity_t>& writers) {
    return announceNodes({{name, readers, writers}});
  }

  struct NodeEndpoints {
    std::string name;
    std::vector<dds_entity_t> readers;
    std::vector<dds_entity_t> writers;
  };

  // Announces the participant's whole composition: every node with its endpoints, in order
  // (two nodes may share a name). The first node's name is the one withdrawn on exit.
  bool announceNodes(const std::vector<NodeEndpoints>& composition) {
    if (announcer_ <= 0) {
      // Reliable, transient local, keep last 1: late joiners get the current composition.
      dds_qos_t* qos = dds_create_qos();
      dds_qset_reliability(qos, DDS_RELIABILITY_RELIABLE, DDS_MSECS(100));
      dds_qset_durability(qos, DDS_DURABILITY_TRANSIENT_LOCAL);
      dds_qset_history(qos, DDS_HISTORY_KEEP_LAST, 1);
      const dds_data_representation_id_t xcdr1 = DDS_DATA_REPRESENTATION_XCDR1;
      dds_qset_data_representation(qos, 1, &xcdr1);
      const dds_entity_t topic = dds_create_topic(handle_, &rmw_dds_common_msg_dds__ParticipantEntitiesInfo__desc,
                                                  "ros_discovery_info", qos, nullptr);
      announcer_ = topic < 0 ? topic : dds_create_writer(handle_, topic, qos, nullptr);
      dds_delete_qos(qos);
    }
    if (announcer_ < 0 || composition.empty()) return false;
    nodeName_ = composition.front().name;

    // The gid lists must outlive the write: one pair of lists per node.
    std::vector<std::vector<Gid>> readerGids(composition.size()), writerGids(composition.size());
    std::vector<rmw_dds_common_msg_dds__NodeEntitiesInfo_> nodes(composition.size());
    for (size_t n = 0; n < composition.size(); ++n) {
      for (dds_entity_t e : composition[n].readers) readerGids[n].push_back(gidOf(e));
      for (dds_entity_t e : composition[n].writers) writerGids[n].push_back(gidOf(e));
      auto& node = nodes[n];
      std::snprintf(node.node_namespace, sizeof node.node_namespace, "/");
      std::snprintf(node.node_name, sizeof node.node_name, "%s", composition[n].name.c_str());
      node.reader_gid_seq._buffer = readerGids[n].data();
      node.reader_gid_seq._length = node.reader_gid_seq._maximum = static_cast<uint32_t>(readerGids[n].size());
      node.writer_gid_seq._buffer = writerGids[n].data();
      node.writer_gid_seq._length = node.writer_gid_seq._maximum = static_cast<uint32_t>(writerGids[n].size());
    }
    Info info{};
    info.gid = gidOf(handle_);
    info.node_entities_info_seq._buffer = nodes.data();
    info.node_entities_info_seq._length = info.node_entities_info_seq._maximum = static_cast<uint32_t>(nodes.size());
    return dds_write(announcer_, &info) == DDS_RETCODE_OK;
  }

  // An entity's GUID as 32 hex digits, as graph queries give it in the first 16 gid bytes.
  static std::string guidText(dds_entity_t entity) {
    const Gid gid = gidOf(entity);
    std::string text;
    char digits[4];
    for (size_t i = 0; i < 16; ++i) {
      std::snprintf(digits, sizeof digits, "%02x", gid.data[i]);
      text += digits;
    }
    return text;
  }

 private:
  using Info = rmw_dds_common_msg_dds__ParticipantEntitiesInfo_;
  using Gid = rmw_dds_common_msg_dds__Gid_;

  // A gid is the 16-byte DDS GUID followed by zeros.
  static Gid gidOf(dds_entity_t entity) {
    Gid gid{};
    dds_guid_t guid;
    if (dds_get_guid(entity, &guid) == DDS_RETCODE_OK) std::memcpy(gid.data, guid.v, sizeof guid.v);
    return gid;
  }

  dds_entity_t handle_;
  dds_qos_t* qos_;
  // The ros_discovery_info writer and the node's name, once the node is announced.
  dds_entity_t announcer_ = 0;
  std::string nodeName_;
};

// Node name announced for the peer; set with --node.
std::string gNodeName = "cyclone_ros_peer";

// Writers only start writing once a reader is matched: volatile samples written earlier
// would be lost. The remote reader may match us a little later than we match it (Fast-DDS
// resends discovery data missed at start-up only with its next heartbeat, about a second
// later), hence the pause.
bool waitForReader(dds_entity_t writer, Clock::time_point deadline) {
  dds_publication_matched_status_t status{};
  while (dds_get_publication_matched_status(writer, &status) == DDS_RETCODE_OK) {
    if (status.current_count > 0) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      return true;
    }
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

Clock::time_point deadlineIn(long seconds) { return Clock::now() + std::chrono::seconds(seconds); }

dds_duration_t remaining(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now());
  return left.count() > 0 ? left.count() : 0;
}

// Takes one sample, waiting until the deadline. Returns a loaned sample (give it back with
// dds_return_loan) or null on timeout.
void* takeOne(dds_entity_t reader, dds_entity_t waitset, Clock::time_point deadline) {
  for (;;) {
    void* sample = nullptr;
    dds_sample_info_t info;
    const dds_return_t n = dds_take(reader, &sample, &info, 1, 1);
    if (n > 0 && info.valid_data) return sample;
    if (n > 0) {
      dds_return_loan(reader, &sample, n);
      continue;
    }
    if (remaining(deadline) == 0) return nullptr;
    dds_waitset_wait(waitset, nullptr, 0, remaining(deadline));
  }
}

std::string hexBytes(const std::vector<uint8_t>& bytes) {
  std::string hex;
  char digits[4];
  for (uint8_t b : bytes) {
    std::snprintf(digits, sizeof digits, "%02x", b);
    hex += digits;
  }
  return hex;
}

std::string describe(const PeerType& type, const void* sample) {
  return type.describe ? type.describe(sample) : "cdr " + hexBytes(cyclonePeer::serialize(type.desc, sample));
}

// Reader plus a waitset that wakes on arriving data.
struct Subscription {
  dds_entity_t reader = -1;
  dds_entity_t waitset = -1;
};

Subscription subscribe(Participant& participant, dds_entity_t topic) {
  Subscription sub;
  sub.reader = participant.reader(topic);
  if (sub.reader < 0) return sub;
  sub.waitset = dds_create_waitset(dds_get_participant(sub.reader));
  const dds_entity_t condition = dds_create_readcondition(sub.reader, DDS_ANY_STATE);
  if (sub.waitset < 0 || condition < 0 || dds_waitset_attach(sub.waitset, condition, 0) < 0) sub.reader = -1;
  return sub;
}

constexpr long kMatchTimeoutSeconds = 20;

int publish(const std::string& rosTopic, const PeerType& type, long count, const std::string& text) {
  if (!type.fill) return fail(std::string("cannot make test messages of type ") + type.rosName);
  Participant participant;
  if (!participant.ok()) return fail("cannot create a participant (check CYCLONEDDS_URI)");
  const dds_entity_t topic = participant.topic(ddsTopicName("rt", rosTopic), type.desc);
  const dds_entity_t writer = topic < 0 ? topic : participant.writer(topic);
  if (writer < 0) return fail(std::string("cannot create writer: ") + dds_strretcode(writer));
  if (!participant.announceNode(gNodeName, {}, {writer})) return fail("cannot announce the node");
  if (!waitForReader(writer, deadlineIn(kMatchTimeoutSeconds))) return fail("no reader matched");
  for (long i = 0; i < count; ++i) {
    void* sample = dds_alloc(type.desc->m_size);
    type.fill(sample, static_cast<unsigned>(i), text);
    const dds_return_t rc = dds_write(writer, sample);
    dds_sample_free(sample, type.desc, DDS_FREE_ALL);
    if (rc != DDS_RETCODE_OK) return fail(std::string("write failed: ") + dds_strretcode(rc));
    // Paced so a keep-last-10 reader never has to drop a sample.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (dds_wait_for_acks(writer, DDS_SECS(10)) != DDS_RETCODE_OK) return fail("samples not acknowledged");
  return kOk;
}

int receive(const std::string& rosTopic, const PeerType& type, long count, long timeout) {
  Participant participant;
  if (!participant.ok()) return fail("cannot create a participant (check CYCLONEDDS_URI)");
  const dds_entity_t topic = participant.topic(ddsTopicName("rt", rosTopic), type.desc);
  const Subscription sub = topic < 0 ? Subscription{} : subscribe(participant, topic);
  if (sub.reader < 0) return fail("cannot create reader");
  if (!participant.announceNode(gNodeName, {sub.reader}, {})) return fail("cannot announce the node");
  const auto deadline = deadlineIn(timeout);
  for (long received = 0; received < count; ++received) {
    void* sample = takeOne(sub.reader, sub.waitset, deadline);
    if (!sample) return fail("timed out after " + std::to_string(received) + " samples");
    std::printf("%s\n", describe(type, sample).c_str());
    std::fflush(stdout);
    dds_return_loan(sub.reader, &sample, 1);
  }
  return kOk;
}

// Sends every sample received on one topic back unchanged on another: a round trip through
// Cyclone's decoder and encoder for any known type.
int echo(const std::string& inTopic, const std::string& outTopic, const PeerType& type, long count, long timeout) {
  Participant participant;
  if (!participant.ok()) return fail("cannot create a participant (check CYCLONEDDS_URI)");
  // On one topic the peer would read back its own echoes forever.
  if (ddsTopicName("rt", inTopic) == ddsTopicName("rt", outTopic)) return fail("echo needs two different topics");
  const dds_entity_t in = participant.topic(ddsTopicName("rt", inTopic), type.desc);
  const dds_entity_t out = participant.topic(ddsTopicName("rt", outTopic), type.desc);
  const Subscription sub = in < 0 ? Subscription{} : subscribe(participant, in);
  const dds_entity_t writer = out < 0 ? out : participant.writer(out);
  if (sub.reader < 0 || writer < 0) return fail("cannot create reader and writer");
  if (!participant.announceNode(gNodeName, {sub.reader}, {writer})) return fail("cannot announce the node");
  const auto deadline = deadlineIn(timeout);
  if (!waitForReader(writer, deadline)) return fail("no reader matched on " + outTopic);
  for (long echoed = 0; echoed < count; ++echoed) {
    void* sample = takeOne(sub.reader, sub.waitset, deadline);
    if (!sample) return fail("timed out after " + std::to_string(echoed) + " samples");
    const dds_return_t rc = dds_write(writer, sample);
    dds_return_loan(sub.reader, &sample, 1);
    if (rc != DDS_RETCODE_OK) return fail(std::string("write failed: ") + dds_strretcode(rc));
  }
  if (dds_wait_for_acks(writer, DDS_SECS(10)) != DDS_RETCODE_OK) return fail("samples not acknowledged");
  return kOk;
}

// A camera as robots run one: waits until `readers` readers have matched, then writes `count`
// rgb8 images of the given size at `rate` Hz (stamp.sec = frame number, byte k of frame i is
// (k + i) % 251, as pub makes them), and, when reliable, waits for them to be acknowledged.
// Prints "sent <count>".
int camera(const std::string& rosTopic, uint32_t width, uint32_t height, long count, long rate, long readers) {
  Participant participant;
  if (!participant.ok()) return fail("cannot create a participant (check CYCLONEDDS_URI)");
  const dds_entity_t topic = participant.topic(ddsTopicName("rt", rosTopic), &sensor_msgs_msg_dds__Image__desc);
  const dds_entity_t writer = topic < 0 ? topic : participant.writer(topic);
  if (writer < 0) return fail(std::string("cannot create writer: ") + dds_strretcode(writer));
  if (!participant.announceNode(gNodeName, {}, {writer})) return fail("cannot announce the node");
  const auto deadline = deadlineIn(kMatchTimeoutSeconds);
  dds_publication_matched_status_t matched{};
  while (dds_get_publication_matched_status(writer, &matched) == DDS_RETCODE_OK && matched.current_count < readers) {
    if (Clock::now() >= deadline) return fail("only " + std::to_string(matched.current_count) + " readers matched");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Our readers may match a moment after we matched them (see waitForReader).
  std::this_thread::sleep_for(std::chrono::seconds(1));
  // Every frame is a window into one pattern: no per-frame fill at 15 Hz.
  const size_t size = static_cast<size_t>(width) * 3 * height;
  std::vector<uint8_t> pattern(size + 251);
  for (size_t k = 0; k < pattern.size(); ++k) pattern[k] = static_cast<uint8_t>(k % 251);
  char frameId[] = "camera";
  char encoding[] = "rgb8";
  sensor_msgs_msg_dds__Image_ image{};
  image.header.frame_id = frameId;
  image.encoding = encoding;
  image.width = width;
  image.height = height;
  image.step = width * 3;
  image.data._length = image.data._maximum = static_cast<uint32_t>(size);
  image.data._release = false;
  const auto period = std::chrono::microseconds(1000000 / rate);
  auto next = Clock::now();
  for (long i = 0; i < count; ++i) {
    image.header.stamp.sec = static_cast<int32_t>(i);
    image.data._buffer = pattern.data() + i % 251;
    const dds_return_t rc = dds_write(writer, &image);
    if (rc != DDS_RETCODE_OK) return fail(std::string("write failed: ") + dds_strretcode(rc));
    next += period;
    std::this_thread::sleep_until(next);
  }
  if (!gBestEffort && dds_wait_for_acks(writer, DDS_SECS(10)) != DDS_RETCODE_OK) return fail("frames not acknowledged");
  std::printf("sent %ld\n", count);
  std::fflush(stdout);
  return kOk;
}

// An RGB-D camera as robots run one, publishing from its start whether anyone listens: every
// 200 ms one colour image (<prefix>/color, 64x48 rgb8), one depth image (<prefix>/depth, 64x48
// 16UC1, all 1000 mm), their CameraInfos (<prefix>/color/camera_info, .../depth/camera_info,
// fx = fy = 600, principal point (32, 24)) and on /tf the camera's frames, all stamped with the
// wall clock: <frames>_world -> <frames>_depth at (1, 2, 3) m and <frames>_depth ->
// <frames>_color at (0.025, 0, 0) m. Prints "sent <pairs>" after `seconds`.
int rgbdCamera(const std::string& prefix, long seconds, const std::string& frames) {
  Participant participant;
  if (!participant.ok()) return fail("cannot create a participant (check CYCLONEDDS_URI)");
  auto writerOn = [&](const std::string& rosTopic, const dds_topic_descriptor_t* desc) {
    const dds_entity_t topic = participant.topic(ddsTopicName("rt", rosTopic), desc);
    return topic < 0 ? topic : participant.writer(topic);
  };
  const dds_entity_t color = writerOn(prefix + "/color", &sensor_msgs_msg_dds__Image__desc);
  const dds_entity_t depth = writerOn(prefix + "/depth", &sensor_msgs_msg_dds__Image__desc);
  const dds_entity_t colorInfo = writerOn(prefix + "/color/camera_info", &sensor_msgs_msg_dds__CameraInfo__desc);
  const dds_entity_t depthInfo = writerOn(prefix + "/depth/camera_info", &sensor_msgs_msg_dds__CameraInfo__desc);
  const dds_entity_t tf = writerOn("/tf", &tf2_msgs_msg_dds__TFMessage__desc);
  const std::vector<dds_entity_t> writers{color, depth, colorInfo, depthInfo, tf};
  for (dds_entity_t w : writers)
    if (w < 0) return fail(std::string("cannot create writer: ") + dds_strretcode(w));
  if (!participant.announceNode(gNodeName, {}, writers)) return fail("cannot announce the node");

  constexpr uint32_t kWidth = 64, kHeight = 48;
  std::vector<uint8_t> colorData(kWidth * kHeight * 3), depthData(kWidth * kHeight * 2);
  for (size_t k = 0; k < colorData.size(); ++k) colorData[k] = static_cast<uint8_t>(k % 251);
  for (size_t k = 0; k < depthData.size(); k += 2) {
    depthData[k] = 1000 & 0xff;  // little endian
    depthData[k + 1] = 1000 >> 8;
  }
  std::string colorName = frames + "_color", depthName = frames + "_depth", worldName = frames + "_world";
  char* colorFrame = colorName.data();
  char* depthFrame = depthName.data();
  char* worldFrame = worldName.data();
  char rgb8[] = "rgb8", mono16[] = "16UC1", plumbBob[] = "plumb_bob";
  auto image = [&](char* frame, char* encoding, uint32_t step, std::vector<uint8_t>& data) {
    sensor_msgs_msg_dds__Image_ m{};
    m.header.frame_id = frame;
    m.encoding = encoding;
    m.width = kWidth;
    m.height = kHeight;
    m.step = step;
    m.data._buffer = data.data();
    m.data._length = m.data._maximum = static_cast<uint32_t>(data.size());
    m.data._release = false;
    return m;
  };
  sensor_msgs_msg_dds__Image_ colorImage = image(colorFrame, rgb8, kWidth * 3, colorData);
  sensor_msgs_msg_dds__Image_ depthImage = image(depthFrame, mono16, kWidth * 2, depthData);
  auto info = [&](char* frame) {
    sensor_msgs_msg_dds__CameraInfo_ m{};
    m.header.frame_id = frame;
    m.width = kWidth;
    m.height = kHeight;
    m.distortion_model = plumbBob;
    const double k[] = {600, 0, 32, 0, 600, 24, 0, 0, 1};
    std::memcpy(m.k, k, sizeof k);
    return m;
  };
  sensor_msgs_msg_dds__CameraInfo_ colorCameraInfo = info(colorFrame);
  sensor_msgs_msg_dds__CameraInfo_ depthCameraInfo = info(depthFrame);
  geometry_msgs_msg_dds__TransformStamped_ transforms[2]{};
  transforms[0].header.frame_id = worldFrame;
  transforms[0].child_frame_id = depthFrame;
  transforms[0].transform.translation = {1, 2, 3};
  transforms[0].transform.rotation = {0, 0, 0, 1};
  transforms[1].header.frame_id = depthFrame;
  transforms[1].child_frame_id = colorFrame;
  transforms[1].transform.translation = {0.025, 0, 0};
  transforms[1].transform.rotation = {0, 0, 0, 1};
  tf2_msgs_msg_dds__TFMessage_ tfMessage{};
  tfMessage.transforms._buffer = transforms;
  tfMessage.transforms._length = tfMessage.transforms._maximum = 2;
  tfMessage.transforms._release = false;

  const auto end = deadlineIn(seconds);
  auto next = Clock::now();
  long pairs = 0;
  while (Clock::now() < end) {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto sec = std::chrono::duration_cast<std::chrono::seconds>(now);
    const builtin_interfaces_msg_dds__Time_ stamp{static_cast<int32_t>(sec.count()),
                                                  static_cast<uint32_t>((now - sec).count() % 1000000000)};
    for (auto* header : {&colorImage.header, &depthImage.header, &colorCameraInfo.header, &depthCameraInfo.header,
                         &transforms[0].header, &transforms[1].header})
      header->stamp = stamp;
    // The transform first, as a camera driver sends it with each pair.
    if (dds_write(tf, &tfMessage) != DDS_RETCODE_OK || dds_write(colorInfo, &colorCameraInfo) != DDS_RETCODE_OK ||
        dds_write(depthInfo, &depthCameraInfo) != DDS_RETCODE_OK || dds_write(color, &colorImage) != DDS_RETCODE_OK ||
        dds_write(depth, &depthImage) != DDS_RETCODE_OK)
      return fail("write failed");
    ++pairs;
    next += std::chrono::milliseconds(200);
    std::this_thread::sleep_until(next);
  }
  std::printf("sent %ld\n", pairs);
  std::fflush(stdout);
  return kOk;
}

// Prints the writers that are left, one "live <GUID in hex>" line each, then "ready", and keeps
// them (and the participant) for `hold` seconds: a graph that still lists another writer of the
// topic then keeps a ghost, since nothing but the participant's lease would remove it.
void holdLive(const std::vector<dds_entity_t>& live, long hold) {
  for (dds_entity_t w : live) std::printf("live %s\n", Participant::guidText(w).c_str());
  std::printf("ready\n");
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::seconds(hold));
}

// Publishers of one topic created and destroyed in bursts, announced after each change as a ROS
// 2 node does: `rounds` times `size` writers are made, then all deleted again, with no pause
// between, so an announcement may reach a reader before or after the discovery of the writers
// it lists or no longer lists. Then `keep` writers are made and held (see holdLive).
int bursts(const std::string& rosTopic, long rounds, long size, long keep, long hold) {
  Participant participant;
  if (!participant.ok()) return fail("cannot create a participant (check CYCLONEDDS_URI)");
  const dds_entity_t topic = participant.topic(ddsTopicName("rt", rosTopic), &std_msgs_msg_dds__String__desc);
  if (topic < 0) return fail(std::string("cannot create topic: ") + dds_strretcode(topic));
  std::vector<dds_entity_t> live;
  auto change = [&](bool add) {
    if (add) {
      const dds_entity_t w = participant.writer(topic);
      if (w < 0) return false;
      live.push_back(w);
    } else {
      if (dds_delete(live.back()) != DDS_RETCODE_OK) return false;
      live.pop_back();
    }
    return participant.announceNode(gNodeName, {}, live);
  };
  if (!participant.announceNode(gNodeName, {}, live)) return fail("cannot announce the node");
  for (long r = 0; r < rounds; ++r) {
    for (long i = 0; i < size; ++i)
      if (!change(true)) return fail("cannot create a writer");
    // Every other round leaves the writers a moment, so that their discovery goes out first.
    if (r % 2) std::this_thread::sleep_for(std::chrono::milliseconds(30));
    for (long i = 0; i < size; ++i)
      if (!change(false)) return fail("cannot delete a writer");
  }
  for (long i = 0; i < keep; ++i)
    if (!change(true)) return fail("cannot create a writer");
  holdLive(live, hold);
  return kOk;
}

// Two nodes of one name, each with a writer of the topic; after a second the second node
// leaves as a ROS 2 node does (its writer deleted and withdrawn, then the node), and the first
// node's writer is held (see holdLive).
int twins(const std::string& rosTopic, long hold) {
  Participant participant;
  if (!participant.ok()) return fail("cannot create a participant (check CYCLONEDDS_URI)");
  const dds_entity_t topic = participant.topic(ddsTopicName("rt", rosTopic), &std_msgs_msg_dds__String__desc);
  const dds_entity_t first = topic < 0 ? topic : participant.writer(topic);
  const dds_entity_t second = topic < 0 ? topic : participant.writer(topic);
  if (first < 0 || second < 0) return fail("cannot create writers");
  if (!participant.announceNodes({{gNodeName, {}, {first}}, {gNodeName, {}, {second}}}))
    return fail("cannot announce the nodes");
  std::this_thread::sleep_for(std::chrono::seconds(1));
  if (dds_delete(second) != DDS_RETCODE_OK || !participant.announceNodes({{gNodeName, {}, {first}}, {gNodeName, {}, {}}}) ||
      !participant.announceNodes({{gNodeName, {}, {first}}}))
    return fail("the second node could not leave");
  holdLive({first}, hold);
  return kOk;
}

// Calls a std_srvs/srv/Trigger server once and prints the first reply. Cyclone's C API can
// neither attach nor read the sample identity that ROS 2 services correlate with, so any
// reply on the service's reply topic is taken as ours: run one client at a time.
int triggerClient(const std::string& service, long timeout) {
  Participant participant;
  if (!participant.ok()) return fail("cannot create a participant (check CYCLONEDDS_URI)");
  const dds_entity_t requests = participant.topic(ddsTopicName("rq", service, "Request"), &std_srvs_srv_dds__Trigger_Request__desc);
  const dds_entity_t replies = participant.topic(ddsTopicName("rr", service, "Reply"), &std_srvs_srv_dds__Trigger_Response__desc);
  const Subscription sub = replies < 0 ? Subscription{} : subscribe(participant, replies);
  const dds_entity_t writer = requests < 0 ? requests : participant.writer(requests);
  if (sub.reader < 0 || writer < 0) return fail("cannot create reader and writer");
  if (!participant.announceNode(gNodeName, {sub.reader}, {writer})) return fail("cannot announce the node");
  const auto deadline = deadlineIn(timeout);
  if (!waitForReader(writer, deadline)) return fail("no service matched");
  // Replies are only seen once our reply reader has matched the server's reply writer.
  dds_subscription_matched_status_t matched{};
  while (dds_get_subscription_matched_status(sub.reader, &matched) == DDS_RETCODE_OK && matched.current_count == 0) {
    if (remaining(deadline) == 0) return fail("service never matched the reply reader");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The server's request reader may match our writer later than we matched it, and would
  // drop a request written before that; so the request is repeated until a reply comes.
  void* sample = nullptr;
  while (!sample && remaining(deadline) > 0) {
    std_srvs_srv_dds__Trigger_Request_ request{};
    const dds_return_t rc = dds_write(writer, &request);
    if (rc != DDS_RETCODE_OK) return fail(std::string("write failed: ") + dds_strretcode(rc));
    sample = takeOne(sub.reader, sub.waitset, std::min(deadline, Clock::now() + std::chrono::seconds(1)));
  }
  if (!sample) return fail("no reply");
  const auto* reply = static_cast<const std_srvs_srv_dds__Trigger_Response_*>(sample);
  std::printf("%d %s\n", reply->success ? 1 : 0, reply->message);
  std::fflush(stdout);
  dds_return_loan(sub.reader, &sample, 1);
  return kOk;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() >= 2 && args[0] == "--node") {
    if (args[1].empty() || args[1].size() > 256) return usage();
    gNodeName = args[1];
    args.erase(args.begin(), args.begin() + 2);
  }
  if (!args.empty() && args[0] == "--best-effort") {
    gBestEffort = true;
    args.erase(args.begin());
  }
  if (args.empty()) return usage();
  const std::string& mode = args[0];
  long count = 0;
  long timeout = 0;
  auto typeAt = [&](size_t i) { return i < args.size() ? cyclonePeer::findPeerType(args[i]) : nullptr; };
  if (mode == "pub" && (args.size() == 4 || args.size() == 5) && typeAt(2) && parseCount(args[3].c_str(), count)) {
    return publish(args[1], *typeAt(2), count, args.size() == 5 ? args[4] : "cyclone");
  }
  if (mode == "sub" && args.size() == 5 && typeAt(2) && parseCount(args[3].c_str(), count) && parseCount(args[4].c_str(), timeout)) {
    return receive(args[1], *typeAt(2), count, timeout);
  }
  if (mode == "echo" && args.size() == 6 && typeAt(3) && parseCount(args[4].c_str(), count) && parseCount(args[5].c_str(), timeout)) {
    return echo(args[1], args[2], *typeAt(3), count, timeout);
  }
  long width = 0, height = 0, rate = 0, readers = 0;
  if (mode == "camera" && args.size() == 7 && parseCount(args[2].c_str(), width) && parseCount(args[3].c_str(), height) &&
      parseCount(args[4].c_str(), count) && parseCount(args[5].c_str(), rate) && parseCount(args[6].c_str(), readers) &&
      width > 0 && width <= 8192 && height > 0 && height <= 8192 && rate > 0 && rate <= 1000) {
    return camera(args[1], static_cast<uint32_t>(width), static_cast<uint32_t>(height), count, rate, readers);
  }
  if (mode == "trigger-client" && args.size() == 3 && parseCount(args[2].c_str(), timeout)) {
    return triggerClient(args[1], timeout);
  }
  if (mode == "rgbd-camera" && (args.size() == 3 || args.size() == 4) && parseCount(args[2].c_str(), timeout)) {
    return rgbdCamera(args[1], timeout, args.size() == 4 ? args[3] : "rgbd");
  }
  long rounds = 0, size = 0, keep = 0;
  if (mode == "bursts" && args.size() == 6 && parseCount(args[2].c_str(), rounds) && parseCount(args[3].c_str(), size) &&
      parseCount(args[4].c_str(), keep) && parseCount(args[5].c_str(), timeout) && size <= 1000 && keep <= 1000) {
    return bursts(args[1], rounds, size, keep, timeout);
  }
  if (mode == "twins" && args.size() == 3 && parseCount(args[2].c_str(), timeout)) {
    return twins(args[1], timeout);
  }
  return usage();
}
