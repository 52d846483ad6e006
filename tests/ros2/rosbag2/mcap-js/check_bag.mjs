// Reads an MCAP file with the MCAP project's own TypeScript library and compares what it
// finds with the expectation that the writer side recorded next to it.
// Usage: node check_bag.mjs FILE.mcap EXPECTED.json
import { readFile, open } from "node:fs/promises";
import { McapIndexedReader, McapStreamReader } from "@mcap/core";
import { loadDecompressHandlers } from "@mcap/support";
import { parse } from "@foxglove/rosmsg";
import { MessageReader } from "@foxglove/rosmsg2-serialization";

const [file, expectedFile] = process.argv.slice(2);
const expected = JSON.parse(await readFile(expectedFile, "utf8"));
const decompressHandlers = await loadDecompressHandlers();
const failures = [];
const check = (ok, what) => {
  if (!ok) failures.push(what);
};

const sameBytes = (a, b) => a.length === b.length && a.every((v, i) => v === b[i]);

// 1. Streamed, front to back: every record, CRCs checked by the library.
const bytes = new Uint8Array(await readFile(file));
const stream = new McapStreamReader({ decompressHandlers, validateCrcs: true });
stream.append(bytes);
const schemas = new Map();
const channels = new Map();
const streamed = [];
let header;
for (let record; (record = stream.nextRecord()); ) {
  if (record.type === "Header") header = record;
  if (record.type === "Schema") schemas.set(record.id, record);
  if (record.type === "Channel") channels.set(record.id, record);
  if (record.type === "Message") streamed.push(record);
}
// A file cut short (a killed writer) ends inside a record: the reader stops before it.
check(stream.done() !== Boolean(expected.truncated), expected.truncated ? "a file cut short read to its end" : "stream reader did not reach the end of the file");
check(header?.profile === expected.profile, `profile ${header?.profile}`);
check(streamed.length === expected.messages.length, `streamed ${streamed.length} messages, expected ${expected.messages.length}`);

// Channels, schemas and, where a definition is present, decoding with it.
const readers = new Map();
for (const want of expected.channels) {
  const channel = [...channels.values()].find((c) => c.topic === want.topic);
  check(channel, `no channel for ${want.topic}`);
  if (!channel) continue;
  check(channel.messageEncoding === "cdr", `${want.topic}: encoding ${channel.messageEncoding}`);
  check(channel.metadata.get("offered_qos_profiles") === want.qos, `${want.topic}: qos`);
  const schema = schemas.get(channel.schemaId);
  check(schema?.name === want.type, `${want.topic}: schema ${schema?.name}`);
  if (schema && schema.data.length > 0) {
    check(schema.encoding === "ros2msg", `${want.topic}: schema encoding ${schema.encoding}`);
    readers.set(channel.id, new MessageReader(parse(new TextDecoder().decode(schema.data), { ros2: true })));
  }
}

// Messages as a multiset (file order may differ from time order).
const key = (topic, time, data) => `${topic}|${time}|${Buffer.from(data).toString("hex")}`;
const wanted = new Map();
let decoded = 0;
for (const m of expected.messages) {
  const k = key(m.topic, BigInt(m.logTime), m.data);
  wanted.set(k, (wanted.get(k) ?? 0) + 1);
}
for (const m of streamed) {
  const k = key(channels.get(m.channelId).topic, m.logTime, m.data);
  check(wanted.get(k) > 0, `unexpected message ${k.slice(0, 80)}`);
  wanted.set(k, (wanted.get(k) ?? 0) - 1);
  const reader = readers.get(m.channelId);
  if (reader) {
    try {
      reader.readMessage(m.data);
      decoded += 1;
    } catch (e) {
      failures.push(`${channels.get(m.channelId).topic}: message does not decode with its schema: ${e}`);
    }
  }
}

// 2. Indexed, through the summary: messages in log time order.
if (expected.indexed) {
  const handle = await open(file, "r");
  const readable = {
    size: async () => BigInt((await handle.stat()).size),
    read: async (offset, length) => {
      const out = new Uint8Array(Number(length));
      await handle.read(out, 0, Number(length), Number(offset));
      return out;
    },
  };
  const indexed = await McapIndexedReader.Initialize({ readable, decompressHandlers });
  const ordered = [];
  for await (const m of indexed.readMessages()) ordered.push(m);
  await handle.close();
  check(ordered.length === expected.messages.length, `indexed reader found ${ordered.length} messages`);
  expected.messages.forEach((want, i) => {
    const got = ordered[i];
    if (!got) return;
    check(
      indexed.channelsById.get(got.channelId).topic === want.topic && got.logTime === BigInt(want.logTime) && sameBytes(got.data, want.data),
      `indexed message ${i} differs`,
    );
  });
  check(indexed.statistics?.messageCount === BigInt(expected.messages.length), "statistics message count");
}

if (failures.length) {
  console.error(`${file}:\n  ${failures.slice(0, 20).join("\n  ")}`);
  process.exit(1);
}
console.log(`${file}: ${streamed.length} messages read as written, ${decoded} decoded with the schema's definition`);
