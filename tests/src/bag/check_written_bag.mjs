// Reads an MCAP bag written by the plug-in with the MCAP project's own library, decodes every
// message with the message definition stored in the file, and compares the decoded fields
// with what the writer side expected.
// Usage: node check_written_bag.mjs FILE.mcap EXPECTED.json
import { readFile } from "node:fs/promises";
import { McapStreamReader } from "@mcap/core";
import { loadDecompressHandlers } from "@mcap/support";
import { parse } from "@foxglove/rosmsg";
import { MessageReader } from "@foxglove/rosmsg2-serialization";

const [file, expectedFile] = process.argv.slice(2);
const expected = JSON.parse(await readFile(expectedFile, "utf8"));
const stream = new McapStreamReader({ decompressHandlers: await loadDecompressHandlers(), validateCrcs: true });
stream.append(new Uint8Array(await readFile(file)));
const schemas = new Map();
const channels = new Map();
const readers = new Map();
const messages = [];
for (let record; (record = stream.nextRecord()); ) {
  if (record.type === "Schema") schemas.set(record.id, record);
  if (record.type === "Channel") {
    channels.set(record.id, record);
    const schema = schemas.get(record.schemaId);
    readers.set(record.id, new MessageReader(parse(new TextDecoder().decode(schema.data), { ros2: true })));
  }
  if (record.type === "Message") messages.push(record);
}
const failures = [];
const check = (ok, what) => ok || failures.push(what);
const near = (a, b) => Math.abs(a - b) < 1e-12;
check(stream.done(), "the stream reader did not reach the end of the file");
check(messages.length === expected.messages.length, `${messages.length} messages, expected ${expected.messages.length}`);

const pending = [...expected.messages];
for (const m of messages) {
  const channel = channels.get(m.channelId);
  const schema = schemas.get(channel.schemaId);
  const index = pending.findIndex((e) => e.topic === channel.topic && BigInt(e.logTime) === m.logTime);
  check(index >= 0, `unexpected message on ${channel.topic} at ${m.logTime}`);
  if (index < 0) continue;
  const want = pending.splice(index, 1)[0];
  check(schema.name === want.schema, `${channel.topic}: schema ${schema.name}`);
  check(channel.messageEncoding === "cdr", `${channel.topic}: encoding ${channel.messageEncoding}`);
  const msg = readers.get(m.channelId).readMessage(m.data);
  const f = want.fields;
  if (msg.header && want.schema !== "sensor_msgs/CameraInfo") {
    const stamp = BigInt(msg.header.stamp.sec) * 1000000000n + BigInt(msg.header.stamp.nanosec);
    check(stamp === m.logTime, `${channel.topic}: header stamp ${stamp} differs from the record time ${m.logTime}`);
  }
  if (want.schema === "sensor_msgs/Image") {
    check(msg.width === f.width && msg.height === f.height && msg.encoding === f.encoding && msg.step === f.step, `${channel.topic}: image layout`);
    check(msg.data.length === f.step * f.height && msg.data[0] === f.firstByte, `${channel.topic}: image data`);
  } else if (want.schema === "geometry_msgs/PoseStamped") {
    const p = msg.pose.position;
    check(near(p.x, f.x) && near(p.y, f.y) && near(p.z, f.z), `${channel.topic}: position ${p.x} ${p.y} ${p.z}`);
    check(msg.pose.orientation.w === 1, `${channel.topic}: orientation`);
  } else if (want.schema === "sensor_msgs/CameraInfo") {
    check(msg.width === f.width && msg.height === f.height, "camera info size");
    check(msg.distortion_model === f.distortion_model, `distortion model ${msg.distortion_model}`);
    for (const key of ["d", "k", "r", "p"])
      check(JSON.stringify(Array.from(msg[key])) === JSON.stringify(f[key]), `camera info ${key}: ${Array.from(msg[key])}`);
  } else if (want.schema === "std_msgs/String") {
    check(msg.data === f.data, `text ${msg.data}`);
  }
}

if (failures.length) {
  console.error(`${file}:\n  ${failures.join("\n  ")}`);
  process.exit(1);
}
console.log(`${file}: ${messages.length} messages decoded with the stored definitions as written`);
