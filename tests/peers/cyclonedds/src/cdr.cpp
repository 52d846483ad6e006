// Cyclone 0.10 exports no way to build a sertype from a descriptor outside a domain, so the
// helper creates a private, network-silent domain once, and learns each type's sertype from a
// sample written and taken there. Encoding then goes through ddsi_serdata_from_sample /
// ddsi_serdata_to_ser, the same calls dds_write uses, so the bytes are Cyclone's wire bytes.
#include "cyclone_peer/cdr.hpp"

#include <map>
#include <mutex>

#include <dds/ddsi/ddsi_serdata.h>
#include <dds/ddsi/ddsi_sertype.h>

namespace cyclonePeer {
namespace {

// Outside the 10..230 range handed to test suites; no peers and no multicast, so the domain
// never talks to anyone, even if another process picks the same id.
constexpr dds_domainid_t kCodecDomain = 231;
constexpr const char* kCodecConfig =
    "<General><Interfaces><NetworkInterface address=\"127.0.0.1\"/></Interfaces>"
    "<AllowMulticast>false</AllowMulticast></General>"
    "<Discovery><ParticipantIndex>none</ParticipantIndex><Peers/></Discovery>";

class Codec {
 public:
  ~Codec() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& entry : types_) ddsi_sertype_unref(const_cast<ddsi_sertype*>(entry.second));
    if (domain_ > 0) dds_delete(domain_);
  }

  // Sertype a Cyclone XCDR1 writer of `desc` encodes with; nullptr if Cyclone refuses.
  const ddsi_sertype* sertype(const dds_topic_descriptor_t* desc) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = types_.find(desc);
    if (found != types_.end()) return found->second;
    const ddsi_sertype* type = learn(desc);
    if (type) types_.emplace(desc, type);
    return type;
  }

 private:
  const ddsi_sertype* learn(const dds_topic_descriptor_t* desc) {
    if (domain_ <= 0) {
      domain_ = dds_create_domain(kCodecDomain, kCodecConfig);
      if (domain_ <= 0) return nullptr;
    }
    const dds_entity_t participant = dds_create_participant(kCodecDomain, nullptr, nullptr);
    if (participant < 0) return nullptr;
    const ddsi_sertype* type = nullptr;
    dds_qos_t* qos = dds_create_qos();
    dds_qset_reliability(qos, DDS_RELIABILITY_RELIABLE, DDS_SECS(1));
    dds_qset_history(qos, DDS_HISTORY_KEEP_LAST, 1);
    const dds_data_representation_id_t xcdr1 = DDS_DATA_REPRESENTATION_XCDR1;
    dds_qset_data_representation(qos, 1, &xcdr1);
    const dds_entity_t topic = dds_create_topic(participant, desc, "cyclone_peer_codec", qos, nullptr);
    const dds_entity_t reader = dds_create_reader(participant, topic, qos, nullptr);
    const dds_entity_t writer = dds_create_writer(participant, topic, qos, nullptr);
    void* blank = dds_alloc(desc->m_size);  // zeroed: empty strings, sequences, arrays
    ddsi_serdata* taken = nullptr;
    dds_sample_info_t info;
    if (topic > 0 && reader > 0 && writer > 0 && dds_write(writer, blank) == DDS_RETCODE_OK &&
        dds_takecdr(reader, &taken, 1, &info, DDS_ANY_STATE) == 1) {
      type = ddsi_sertype_ref(taken->type);
      ddsi_serdata_unref(taken);
    }
    dds_sample_free(blank, desc, DDS_FREE_ALL);
    dds_delete_qos(qos);
    dds_delete(participant);
    return type;
  }

  std::mutex mutex_;
  dds_entity_t domain_ = 0;
  std::map<const dds_topic_descriptor_t*, const ddsi_sertype*> types_;
};

Codec& codec() {
  static Codec instance;
  return instance;
}

}  // namespace

std::vector<uint8_t> serialize(const dds_topic_descriptor_t* desc, const void* sample) {
  const ddsi_sertype* type = codec().sertype(desc);
  if (!type || !sample) return {};
  ddsi_serdata* data = ddsi_serdata_from_sample(type, SDK_DATA, sample);
  if (!data) return {};
  std::vector<uint8_t> bytes(ddsi_serdata_size(data));
  ddsi_serdata_to_ser(data, 0, bytes.size(), bytes.data());
  ddsi_serdata_unref(data);
  return bytes;
}

bool deserialize(const dds_topic_descriptor_t* desc, const uint8_t* data, size_t size, void* sample) {
  const ddsi_sertype* type = codec().sertype(desc);
  if (!type || !data || !sample || size < 4 || size > UINT32_MAX) return false;
  ddsrt_iovec_t iov;
  iov.iov_base = const_cast<uint8_t*>(data);
  iov.iov_len = size;
  // from_ser validates (normalises) the payload against the type and returns null if it is
  // malformed, so a declared length can never exceed the bytes actually present.
  ddsi_serdata* serdata = ddsi_serdata_from_ser_iov(type, SDK_DATA, 1, &iov, size);
  if (!serdata) return false;
  const bool ok = ddsi_serdata_to_sample(serdata, sample, nullptr, nullptr);
  ddsi_serdata_unref(serdata);
  return ok;
}

}  // namespace cyclonePeer
