// The peer against plain Fast-DDS (the implementation under our layer), without any of our
// code in between: if a suite's interop test fails, this tells whether the peer or the layer
// is at fault. The Fast-DDS side uses minimal hand-written type supports.
#include <gtest/gtest.h>

#include <fastcdr/Cdr.h>
#include <fastcdr/FastBuffer.h>
#include <fastdds/dds/domain/DomainParticipant.hpp>
#include <fastdds/dds/domain/DomainParticipantFactory.hpp>
#include <fastdds/dds/publisher/DataWriter.hpp>
#include <fastdds/dds/publisher/Publisher.hpp>
#include <fastdds/dds/subscriber/DataReader.hpp>
#include <fastdds/dds/subscriber/SampleInfo.hpp>
#include <fastdds/dds/subscriber/Subscriber.hpp>
#include <fastdds/dds/topic/TopicDataType.hpp>
#include <fastdds/dds/topic/TypeSupport.hpp>

#include <array>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "cyclone_peer/cdr.hpp"
#include "cyclone_peer/process.hpp"
#include "std_msgs.h"

namespace {

namespace dds = eprosima::fastdds::dds;
using eprosima::fastrtps::rtps::SerializedPayload_t;

// Minimal Fast-DDS type support: T provides kName, kMaxSize, write(Cdr&) and read(Cdr&).
template <class T>
class CdrType : public dds::TopicDataType {
 public:
  // The type name must equal the peer's DDS type name for topics to match, and m_typeSize is the
  // largest payload Fast-DDS reserves per sample; without a key each topic has a single instance.
  CdrType() {
    setName(T::kName);
    m_typeSize = T::kMaxSize;
    m_isGetKeyDefined = false;
  }
  bool serialize(void* data, SerializedPayload_t* payload) override {
    // The Cdr writes straight into the payload's own memory, bounded by its max_size.
    eprosima::fastcdr::FastBuffer buffer(reinterpret_cast<char*>(payload->data), payload->max_size);
    eprosima::fastcdr::Cdr cdr(buffer, eprosima::fastcdr::Cdr::LITTLE_ENDIANNESS, eprosima::fastcdr::Cdr::DDS_CDR);
    payload->encapsulation = CDR_LE;
    // The four-byte encapsulation header goes first, and the length taken below counts it.
    cdr.serialize_encapsulation();
    static_cast<T*>(data)->write(cdr);
    payload->length = static_cast<uint32_t>(cdr.getSerializedDataLength());
    return true;
  }
  bool deserialize(SerializedPayload_t* payload, void* data) override {
    auto* sample = static_cast<T*>(data);
    // The raw bytes are kept before parsing, so tests can compare exact wire bytes, header and
    // padding included.
    sample->wire.assign(payload->data, payload->data + payload->length);
    eprosima::fastcdr::FastBuffer buffer(reinterpret_cast<char*>(payload->data), payload->length);
    // DEFAULT_ENDIAN is only a start: read_encapsulation takes the byte order from the header, so
    // big-endian senders decode too.
    eprosima::fastcdr::Cdr cdr(buffer, eprosima::fastcdr::Cdr::DEFAULT_ENDIAN, eprosima::fastcdr::Cdr::DDS_CDR);
    try {
      cdr.read_encapsulation();
      sample->read(cdr);
    } catch (const std::exception&) {
      return false;
    }
    return true;
  }
  std::function<uint32_t()> getSerializedSizeProvider(void*) override {
    // The size is always kMaxSize, not the sample's real size; ImageSample's 1 MiB covers a
    // 640×480×3 image of 921600 bytes plus its other fields.
    return [] { return T::kMaxSize; };
  }
  void* createData() override { return new T; }
  void deleteData(void* data) override { delete static_cast<T*>(data); }
  bool getKey(void*, eprosima::fastrtps::rtps::InstanceHandle_t*, bool) override { return false; }
};

struct StringSample {
  static constexpr const char* kName = "std_msgs::msg::dds_::String_";
  static constexpr uint32_t kMaxSize = 512;
  std::string data;
  std::vector<uint8_t> wire;  // payload as received, encapsulation header included
  void write(eprosima::fastcdr::Cdr& cdr) { cdr << data; }
  void read(eprosima::fastcdr::Cdr& cdr) { cdr >> data; }
};

struct TriggerRequest {
  static constexpr const char* kName = "std_srvs::srv::dds_::Trigger_Request_";
  static constexpr uint32_t kMaxSize = 512;
  // A single one-byte member, written and read as it is.
  uint8_t structure_needs_at_least_one_member = 0;
  std::vector<uint8_t> wire;
  void write(eprosima::fastcdr::Cdr& cdr) { cdr << structure_needs_at_least_one_member; }
  void read(eprosima::fastcdr::Cdr& cdr) { cdr >> structure_needs_at_least_one_member; }
};

struct TriggerResponse {
  static constexpr const char* kName = "std_srvs::srv::dds_::Trigger_Response_";
  static constexpr uint32_t kMaxSize = 512;
  bool success = false;
  std::string message;
  std::vector<uint8_t> wire;
  void write(eprosima::fastcdr::Cdr& cdr) { cdr << success << message; }
  void read(eprosima::fastcdr::Cdr& cdr) { cdr >> success >> message; }
};

struct ImageSample {
  static constexpr const char* kName = "sensor_msgs::msg::dds_::Image_";
  static constexpr uint32_t kMaxSize = 1024 * 1024;
  int32_t sec = 0;
  uint32_t nanosec = 0;
  std::string frame, encoding;
  uint32_t height = 0, width = 0, step = 0;
  uint8_t isBigendian = 0;
  std::vector<uint8_t> data;
  std::vector<uint8_t> wire;
  void write(eprosima::fastcdr::Cdr& cdr) {
    // Fields go in sensor_msgs/Image order, with the header split into sec, nanosec and frame,
    // because CDR carries no field names; data is a length-prefixed byte sequence.
    cdr << sec << nanosec << frame << height << width << encoding << isBigendian << step << data;
  }
  void read(eprosima::fastcdr::Cdr& cdr) {
    cdr >> sec >> nanosec >> frame >> height >> width >> encoding >> isBigendian >> step >> data;
  }
};

uint32_t fnv1a(const std::vector<uint8_t>& data) {
  // A 32-bit FNV-1a over every byte; the image test prints it with %08x to compare with the hash
  // the peer prints.
  uint32_t hash = 2166136261u;
  for (uint8_t b : data) hash = (hash ^ b) * 16777619u;
  return hash;
}

using Gid = std::array<uint8_t, 24>;

// Humble's ros_discovery_info sample; only one node per participant is read back.
struct ParticipantEntitiesInfo {
  static constexpr const char* kName = "rmw_dds_common::msg::dds_::ParticipantEntitiesInfo_";
  static constexpr uint32_t kMaxSize = 64 * 1024;
  // Per node: namespace, name, then the gids of its readers and of its writers, read in that
  // order.
  struct Node {
    std::string ns, name;
    std::vector<Gid> readers, writers;
  };
  Gid gid{};
  std::vector<Node> nodes;
  std::vector<uint8_t> wire;
  static void readGids(eprosima::fastcdr::Cdr& cdr, std::vector<Gid>& gids) {
    uint32_t n = 0;
    cdr >> n;
    // A count above 1024 is refused before resize could allocate for a corrupt length; the throw
    // turns into a false return in CdrType::deserialize.
    if (n > 1024) throw std::runtime_error("too many gids");
    gids.resize(n);
    // Each gid is a fixed 24-byte array with no length in front.
    for (Gid& gid : gids) cdr.deserializeArray(gid.data(), gid.size());
  }
  // The tests only read this type, so a written sample would hold nothing after the header.
  void write(eprosima::fastcdr::Cdr&) {}
  void read(eprosima::fastcdr::Cdr& cdr) {
    // The participant's own gid comes first, then the node count.
    cdr.deserializeArray(gid.data(), gid.size());
    uint32_t n = 0;
    cdr >> n;
    if (n > 1024) throw std::runtime_error("too many nodes");
    nodes.resize(n);
    for (Node& node : nodes) {
      cdr >> node.ns >> node.name;
      readGids(cdr, node.readers);
      readGids(cdr, node.writers);
    }
  }
};

// Participant from the loopback profile in FASTRTPS_DEFAULT_PROFILES_FILE, ROS 2 default QoS.
class FastDdsSide : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both variables must be set, otherwise the test is skipped rather than failed; atoi turns a
    // non-numeric ROS_DOMAIN_ID into domain 0.
    const char* domain = std::getenv("ROS_DOMAIN_ID");
    if (!domain || !std::getenv("CYCLONEDDS_URI")) GTEST_SKIP() << "needs the DDS test environment";
    participant_ = dds::DomainParticipantFactory::get_instance()->create_participant(
        std::atoi(domain), dds::PARTICIPANT_QOS_DEFAULT);
    ASSERT_NE(participant_, nullptr);
    // Every type is registered up front so any test can create topics of them by type name.
    for (dds::TypeSupport type : {dds::TypeSupport(new CdrType<StringSample>), dds::TypeSupport(new CdrType<TriggerRequest>),
                                  dds::TypeSupport(new CdrType<TriggerResponse>),
                                  dds::TypeSupport(new CdrType<ParticipantEntitiesInfo>),
                                  dds::TypeSupport(new CdrType<ImageSample>)}) {
      ASSERT_EQ(type.register_type(participant_), ReturnCode_t::RETCODE_OK);
    }
    // The ROS 2 topic /fastdds_check appears on DDS as rt/fastdds_check, and the tests hand the
    // peer the ROS name.
    topic_ = participant_->create_topic("rt/fastdds_check", "std_msgs::msg::dds_::String_", dds::TOPIC_QOS_DEFAULT);
    ASSERT_NE(topic_, nullptr);
  }
  void TearDown() override {
    if (participant_) {
      // Fast-DDS refuses to delete a participant that still owns entities, so those are deleted
      // first.
      participant_->delete_contained_entities();
      dds::DomainParticipantFactory::get_instance()->delete_participant(participant_);
    }
  }

  template <class Qos>
  static Qos rosDefault(Qos qos) {
    qos.reliability().kind = dds::RELIABLE_RELIABILITY_QOS;
    qos.durability().kind = dds::VOLATILE_DURABILITY_QOS;
    qos.history().kind = dds::KEEP_LAST_HISTORY_QOS;
    qos.history().depth = 10;
    return qos;
  }

  dds::DomainParticipant* participant_ = nullptr;
  dds::Topic* topic_ = nullptr;
};

TEST_F(FastDdsSide, ReceivesCyclonePeerStringsWithCycloneWireBytes) {
  // The reader exists before the peer starts, so discovery can begin at once.
  auto* reader = participant_->create_subscriber(dds::SUBSCRIBER_QOS_DEFAULT)
                     ->create_datareader(topic_, rosDefault(dds::DATAREADER_QOS_DEFAULT));
  ASSERT_NE(reader, nullptr);
  // Three samples with text "hello", expected below as "hello 0" to "hello 2".
  cyclonePeer::PeerProcess peer({"pub", "fastdds_check", "std_msgs/msg/String", "3", "hello"});
  std::vector<StringSample> received;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (received.size() < 3 && std::chrono::steady_clock::now() < deadline) {
    StringSample sample;
    dds::SampleInfo info;
    if (reader->take_next_sample(&sample, &info) == ReturnCode_t::RETCODE_OK) {
      if (info.valid_data) received.push_back(sample);
    } else {
      // With no sample ready, wait up to 100 ms (0 s and 100000000 ns) for one, then check the
      // deadline again.
      reader->wait_for_unread_message(eprosima::fastrtps::Duration_t(0, 100000000));
    }
  }
  // wait() returns the peer's exit code, or -1 if it had to be killed.
  EXPECT_EQ(peer.wait(std::chrono::seconds(30)), 0);
  ASSERT_EQ(received.size(), 3u);
  for (unsigned i = 0; i < 3; ++i) {
    EXPECT_EQ(received[i].data, "hello " + std::to_string(i));
    // What Fast-DDS got is byte for byte what the helper says Cyclone writes, padding included.
    std_msgs_msg_dds__String_ msg{const_cast<char*>(received[i].data.c_str())};
    EXPECT_EQ(received[i].wire, cyclonePeer::serialize(&std_msgs_msg_dds__String__desc, &msg));
  }
}

TEST_F(FastDdsSide, CyclonePeerReceivesFastDdsStrings) {
  auto* writer = participant_->create_publisher(dds::PUBLISHER_QOS_DEFAULT)
                     ->create_datawriter(topic_, rosDefault(dds::DATAWRITER_QOS_DEFAULT));
  ASSERT_NE(writer, nullptr);
  // A leading slash and the short pkg/Type form exercise the peer's name handling; the peer exits
  // after three samples.
  cyclonePeer::PeerProcess peer({"sub", "/fastdds_check", "std_msgs/String", "3", "30"});
  // Our writer may match the peer's reader a second or more before the peer matches our
  // writer, and a volatile reader drops what was written before that. So publish steadily
  // until the peer has its three samples, as a ROS 2 talker does.
  // "m<i>" gives 7-byte payloads: Fast-DDS sends them unpadded, Cyclone would pad them.
  for (int i = 0; i < 300 && !peer.finished(); ++i) {
    // i % 10 keeps the suffix one digit.
    StringSample sample{"m" + std::to_string(i % 10), {}};
    writer->write(&sample);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // The peer's output is printed on failure to show what it received.
  ASSERT_EQ(peer.wait(std::chrono::seconds(5)), 0) << peer.output();
  const std::string out = peer.output();
  // Three consecutive samples, each read intact.
  const int first = out.size() > 1 ? out[1] - '0' : 0;
  std::string expected;
  for (int i = 0; i < 3; ++i) expected += "m" + std::to_string((first + i) % 10) + "\n";
  EXPECT_EQ(out, expected);
}

// 900 KB images go out in fragments both ways.
TEST_F(FastDdsSide, ImagesCrossInBothDirections) {
  auto* topic = participant_->create_topic("rt/fastdds_check_image", ImageSample::kName, dds::TOPIC_QOS_DEFAULT);
  auto* reader = participant_->create_subscriber(dds::SUBSCRIBER_QOS_DEFAULT)
                     ->create_datareader(topic, rosDefault(dds::DATAREADER_QOS_DEFAULT));
  ASSERT_NE(reader, nullptr);
  {
    // Two images with frame "cam"; the checks below expect 640×480 rgb8 with step 1920 = 640 × 3.
    cyclonePeer::PeerProcess peer({"pub", "fastdds_check_image", "sensor_msgs/msg/Image", "2", "cam"});
    std::vector<ImageSample> received;
    // At most 300 waits of 100 ms each.
    for (int i = 0; i < 300 && received.size() < 2; ++i) {
      ImageSample sample;
      dds::SampleInfo info;
      if (reader->take_next_sample(&sample, &info) == ReturnCode_t::RETCODE_OK) {
        // Moved rather than copied, since each image holds 921600 data bytes.
        if (info.valid_data) received.push_back(std::move(sample));
      } else {
        reader->wait_for_unread_message(eprosima::fastrtps::Duration_t(0, 100000000));
      }
    }
    EXPECT_EQ(peer.wait(std::chrono::seconds(30)), 0);
    ASSERT_EQ(received.size(), 2u);
    for (uint32_t n = 0; n < 2; ++n) {
      const ImageSample& image = received[n];
      EXPECT_EQ(image.sec, static_cast<int32_t>(n));
      EXPECT_EQ(image.frame, "cam");
      EXPECT_EQ(image.encoding, "rgb8");
      EXPECT_EQ(image.width, 640u);
      EXPECT_EQ(image.height, 480u);
      EXPECT_EQ(image.step, 1920u);
      ASSERT_EQ(image.data.size(), 640u * 480u * 3u);
      bool pattern = true;
      // Image n's byte k must be (k + n) % 251; the loop stops at the first mismatch.
      for (uint32_t k = 0; k < image.data.size() && pattern; ++k) pattern = image.data[k] == (k + n) % 251;
      EXPECT_TRUE(pattern) << "image " << n;
    }
  }

  // The block's end has destroyed the publishing peer, so only the subscribing peer below runs
  // from here on.
  auto* writer = participant_->create_publisher(dds::PUBLISHER_QOS_DEFAULT)
                     ->create_datawriter(topic, rosDefault(dds::DATAWRITER_QOS_DEFAULT));
  ASSERT_NE(writer, nullptr);
  ImageSample image;
  image.frame = "fast";
  image.encoding = "mono8";
  image.height = 600;
  image.width = 1000;
  image.step = 1000;
  image.data.resize(600 * 1000);
  // Byte k is k × 7 mod 256, so the first eight bytes are 00 07 0e 15 1c 23 2a 31 in hex, as the
  // expected line shows.
  for (size_t k = 0; k < image.data.size(); ++k) image.data[k] = static_cast<uint8_t>(k * 7 % 256);
  cyclonePeer::PeerProcess peer({"sub", "fastdds_check_image", "sensor_msgs/msg/Image", "1", "30"});
  for (int i = 0; i < 300 && !peer.finished(); ++i) {
    writer->write(&image);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(peer.wait(std::chrono::seconds(5)), 0);
  char expected[128];
  // The peer's one line carries the dimensions, encoding, step, the 600000-byte data length, the
  // first eight data bytes and the hash.
  std::snprintf(expected, sizeof expected, "1000 600 mono8 1000 600000 00070e151c232a31 %08x", fnv1a(image.data));
  EXPECT_EQ(peer.lines(), std::vector<std::string>{expected});
}

// The peer announces its node on ros_discovery_info as a ROS 2 Humble participant does, with
// gids that are the GUIDs Fast-DDS sees for its endpoints.
TEST_F(FastDdsSide, PeerAnnouncesItsNodeAndEndpoints) {
  // ros_discovery_info has no rt/ prefix; transient-local durability lets this reader get
  // announcements written before it matched, as long as the peer's writer keeps them.
  auto* infoTopic = participant_->create_topic("ros_discovery_info", ParticipantEntitiesInfo::kName, dds::TOPIC_QOS_DEFAULT);
  dds::DataReaderQos infoQos = rosDefault(dds::DATAREADER_QOS_DEFAULT);
  infoQos.durability().kind = dds::TRANSIENT_LOCAL_DURABILITY_QOS;
  auto* subscriber = participant_->create_subscriber(dds::SUBSCRIBER_QOS_DEFAULT);
  auto* infoReader = subscriber->create_datareader(infoTopic, infoQos);
  auto* writer = participant_->create_publisher(dds::PUBLISHER_QOS_DEFAULT)
                     ->create_datawriter(topic_, rosDefault(dds::DATAWRITER_QOS_DEFAULT));
  ASSERT_NE(infoReader, nullptr);
  ASSERT_NE(writer, nullptr);
  // --node names the peer's node, which the search below looks for.
  cyclonePeer::PeerProcess peer({"--node", "graph_check", "sub", "fastdds_check", "std_msgs/String", "1", "30"});

  ParticipantEntitiesInfo announced;
  bool found = false;
  for (int i = 0; i < 300 && !found; ++i) {
    ParticipantEntitiesInfo info;
    dds::SampleInfo sampleInfo;
    // Drains every available sample and keeps the first one with exactly one node named
    // graph_check, skipping announcements from other participants.
    while (!found && infoReader->take_next_sample(&info, &sampleInfo) == ReturnCode_t::RETCODE_OK) {
      found = sampleInfo.valid_data && info.nodes.size() == 1 && info.nodes[0].name == "graph_check";
      if (found) announced = info;
    }
    if (!found) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(found) << "no ros_discovery_info from the peer";
  // Let the peer's sub finish: it needs one sample.
  dds::PublicationMatchedStatus matched;
  for (int i = 0; i < 300 && !peer.finished(); ++i) {
    StringSample sample{"done", {}};
    writer->write(&sample);
    writer->get_publication_matched_status(matched);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(peer.wait(std::chrono::seconds(5)), 0);

  // As a subscriber, the peer should announce exactly one reader and no writers.
  const auto& node = announced.nodes[0];
  EXPECT_EQ(node.ns, "/");
  EXPECT_TRUE(node.writers.empty());
  ASSERT_EQ(node.readers.size(), 1u);
  // The reader's gid is the GUID our writer matched, zero padded to 24 bytes.
  const auto guid = eprosima::fastrtps::rtps::iHandle2GUID(matched.last_subscription_handle);
  Gid expected{};
  std::memcpy(expected.data(), guid.guidPrefix.value, 12);
  std::memcpy(expected.data() + 12, guid.entityId.value, 4);
  EXPECT_EQ(node.readers[0], expected);
  EXPECT_TRUE(std::equal(announced.gid.begin(), announced.gid.begin() + 12, expected.begin()))
      << "participant and reader gids share the GUID prefix";
}

// A Trigger server answering as rmw_fastrtps does: the reply carries the request's sample
// identity as related_sample_identity, which the peer cannot read and does not need.
TEST_F(FastDdsSide, TriggerClientGetsTheReplyOfAFastDdsServer) {
  // The ROS 2 service /check_trigger maps to these request and reply topics, with rq/ and rr/
  // prefixes and Request and Reply suffixes.
  auto* requests = participant_->create_topic("rq/check_triggerRequest", TriggerRequest::kName, dds::TOPIC_QOS_DEFAULT);
  auto* replies = participant_->create_topic("rr/check_triggerReply", TriggerResponse::kName, dds::TOPIC_QOS_DEFAULT);
  auto* reader = participant_->create_subscriber(dds::SUBSCRIBER_QOS_DEFAULT)
                     ->create_datareader(requests, rosDefault(dds::DATAREADER_QOS_DEFAULT));
  auto* writer = participant_->create_publisher(dds::PUBLISHER_QOS_DEFAULT)
                     ->create_datawriter(replies, rosDefault(dds::DATAWRITER_QOS_DEFAULT));
  ASSERT_NE(reader, nullptr);
  ASSERT_NE(writer, nullptr);
  cyclonePeer::PeerProcess peer({"trigger-client", "/check_trigger", "30"});
  int answered = 0;
  // 600 polls of 50 ms give the peer about 30 s, and each pass takes every pending request.
  for (int i = 0; i < 600 && !peer.finished(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    TriggerRequest request;
    dds::SampleInfo info;
    while (reader->take_next_sample(&request, &info) == ReturnCode_t::RETCODE_OK) {
      if (!info.valid_data) continue;
      // The whole received payload, encapsulation header included, must equal these bytes.
      EXPECT_EQ(request.wire, (std::vector<uint8_t>{0x00, 0x01, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00}));
      eprosima::fastrtps::rtps::WriteParams params;
      params.related_sample_identity() = info.sample_identity;
      // answered numbers the replies; the peer is expected to print only the first, "triggered 0".
      TriggerResponse reply{true, "triggered " + std::to_string(answered++), {}};
      EXPECT_TRUE(writer->write(&reply, params));
    }
  }
  EXPECT_EQ(peer.wait(std::chrono::seconds(5)), 0);
  // The single expected line starts with 1 for the reply's true success flag, followed by the
  // first reply's message.
  EXPECT_EQ(peer.lines(), std::vector<std::string>{"1 triggered 0"});
}

}  // namespace
