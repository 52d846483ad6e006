// The conformance suite's .mcap files may be checked out as Git LFS pointers. This rebuilds
// one from its expected-records JSON with the MCAP project's own TypeScript writer, using the
// writer options that the variant's name lists. Whether the rebuilt file equals the original
// shows in the comparison itself: its CRC and offset fields must match the JSON.
// Usage: node regenerate_conformance.mjs EXPECTED.json OUT.mcap [EXPECTED.json OUT.mcap ...]
// A variant that cannot be rebuilt (padded records) leaves its OUT.mcap unwritten.
import { readFile, writeFile } from "node:fs/promises";
import { McapWriter } from "@mcap/core";

const args = process.argv.slice(2);
for (let i = 0; i + 1 < args.length; i += 2) await rebuild(args[i], args[i + 1]);

async function rebuild(jsonFile, outFile) {
const expected = JSON.parse(await readFile(jsonFile, "utf8"));
const features = new Set(expected.meta?.variant?.features ?? []);
if (features.has("pad")) return; // padded records cannot be made with the public writer

const chunks = [];
const writable = {
  position: () => BigInt(chunks.reduce((n, c) => n + c.length, 0)),
  write: async (data) => {
    chunks.push(new Uint8Array(data));
  },
};
const writer = new McapWriter({
  writable,
  useChunks: features.has("ch"),
  useMessageIndex: features.has("mx"),
  useStatistics: features.has("st"),
  repeatSchemas: features.has("rsh"),
  repeatChannels: features.has("rch"),
  useChunkIndex: features.has("chx"),
  useAttachmentIndex: features.has("ax"),
  useMetadataIndex: features.has("mdx"),
  useSummaryOffsets: features.has("sum"),
  startChannelId: 1,
});

const fields = (record) => Object.fromEntries(record.fields);
const bytes = (list) => new Uint8Array(list.map(Number));
const map = (object) => new Map(Object.entries(object));

for (const record of expected.records) {
  const f = fields(record);
  switch (record.type) {
    case "Header":
      await writer.start({ library: f.library, profile: f.profile });
      break;
    case "Schema":
      await writer.registerSchema({ name: f.name, encoding: f.encoding, data: bytes(f.data) });
      break;
    case "Channel":
      await writer.registerChannel({
        topic: f.topic,
        messageEncoding: f.message_encoding,
        schemaId: Number(f.schema_id),
        metadata: map(f.metadata),
      });
      break;
    case "Message":
      await writer.addMessage({
        channelId: Number(f.channel_id),
        sequence: Number(f.sequence),
        logTime: BigInt(f.log_time),
        publishTime: BigInt(f.publish_time),
        data: bytes(f.data),
      });
      break;
    case "Attachment":
      await writer.addAttachment({
        name: f.name,
        logTime: BigInt(f.log_time),
        createTime: BigInt(f.create_time),
        mediaType: f.media_type,
        data: bytes(f.data),
      });
      break;
    case "Metadata":
      await writer.addMetadata({ name: f.name, metadata: map(f.metadata) });
      break;
    case "DataEnd":
      await writer.end();
      break;
  }
  if (record.type === "DataEnd") break;
}
const total = chunks.reduce((n, c) => n + c.length, 0);
const out = new Uint8Array(total);
let at = 0;
for (const c of chunks) {
  out.set(c, at);
  at += c.length;
}
await writeFile(outFile, out);
}
