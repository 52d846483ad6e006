// Prints every message of an MCAP file as the MCAP project's own library reads it (records
// streamed from the start, CRCs checked, a file cut short read up to its cut), decoded with the
// message definitions stored in the file; one line per message, as dump_recorded_db3.py does
// (types as "package/Type"):
//   <topic> <type> <log time ns> frame=<frame id> p=<x>,<y>,<z> q=<x>,<y>,<z>,<w>      (PoseStamped)
//   <topic> <type> <log time ns> enc=<encoding> <w>x<h> step=<step> be=<0|1> values=<v>,<v>,...   (Image)
// Image values are the pixels of one-channel 16UC1 and 32FC1 images, otherwise the byte count.
// Usage: node dump_recorded_mcap.mjs FILE.mcap
import { readFile } from "node:fs/promises";
import { McapStreamReader } from "@mcap/core";
import { loadDecompressHandlers } from "@mcap/support";
import { parse } from "@foxglove/rosmsg";
import { MessageReader } from "@foxglove/rosmsg2-serialization";

const [file] = process.argv.slice(2);
const stream = new McapStreamReader({ decompressHandlers: await loadDecompressHandlers(), validateCrcs: true });
stream.append(new Uint8Array(await readFile(file)));
const schemas = new Map();
const channels = new Map();
const decoders = new Map();

function imageValues(msg) {
  const view = new DataView(msg.data.buffer, msg.data.byteOffset, msg.data.byteLength);
  const little = !msg.is_bigendian;
  const values = [];
  if (msg.encoding === "16UC1") for (let i = 0; i + 1 < msg.data.length; i += 2) values.push(view.getUint16(i, little));
  else if (msg.encoding === "32FC1") for (let i = 0; i + 3 < msg.data.length; i += 4) values.push(view.getFloat32(i, little));
  else return `bytes=${msg.data.length}`;
  return `values=${values.join(",")}`;
}

// Each channel's decoder, made from its schema's definition when its first message comes.
function decoderOf(channel) {
  if (!decoders.has(channel.id)) {
    const schema = schemas.get(channel.schemaId);
    decoders.set(channel.id, new MessageReader(parse(new TextDecoder().decode(schema.data), { ros2: true })));
  }
  return decoders.get(channel.id);
}

function describe(message) {
  const channel = channels.get(message.channelId);
  const type = schemas.get(channel.schemaId).name.replace("/msg/", "/");
  const msg = decoderOf(channel).readMessage(message.data);
  let text = `${channel.topic} ${type} ${message.logTime}`;
  if (type === "geometry_msgs/PoseStamped") {
    const p = msg.pose.position;
    const q = msg.pose.orientation;
    text += ` frame=${msg.header.frame_id} p=${p.x},${p.y},${p.z} q=${q.x},${q.y},${q.z},${q.w}`;
  } else if (type === "sensor_msgs/Image") {
    text += ` enc=${msg.encoding} ${msg.width}x${msg.height} step=${msg.step} be=${msg.is_bigendian} ${imageValues(msg)}`;
  }
  return text;
}

for (let record; (record = stream.nextRecord()); ) {
  if (record.type === "Schema") schemas.set(record.id, record);
  else if (record.type === "Channel") channels.set(record.id, record);
  else if (record.type === "Message") console.log(describe(record));
}
