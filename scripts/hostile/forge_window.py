# A window of ours marked as the status window: answers every location
# request with a record of its own (longitude 1, latitude 2).
import struct
import windows

handle, server = windows.listener(0)
windows.mark_as_status_window(handle)
print("forged window", handle, flush=True)
while True:
    connection, _ = server.accept()
    packet = connection.recv(70000)
    if len(packet) < 48:
        continue
    _, flags, message, _, _, wparam, _, _ = struct.unpack(windows.HEADER, packet[:48])
    if message != windows.GPS_REQUEST:
        continue
    record = struct.pack("<dddddddii", 1.0, 2.0, 0, 0, 0, 0, 0, 0, 0) + bytes(16) + struct.pack("<ii", 7, 0)
    try:
        reply = windows.connect(wparam)
        reply.send(windows.header(windows.WM_COPYDATA, wparam, handle, kind=windows.RECORD_DATA, size=len(record))
                   + record)
        reply.settimeout(3)
        reply.recv(16)
    except OSError as error:
        print("reply refused:", error, flush=True)
    if not flags & 1:
        connection.send(struct.pack("<IIq", windows.REPLY, 0, 1))
