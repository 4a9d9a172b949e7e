// The camera through the web view's media devices.
export function cameraConstraints(deviceId: string | null): MediaStreamConstraints {
  const size = { width: { ideal: 1280 }, height: { ideal: 720 } };
  return {
    video: deviceId ? { deviceId: { ideal: deviceId }, ...size } : { facingMode: 'environment', ...size },
    audio: false,
  };
}

export async function openCamera(deviceId: string | null): Promise<MediaStream> {
  const media = typeof navigator === 'undefined' ? undefined : navigator.mediaDevices;
  if (!media?.getUserMedia) throw new TypeError('No camera interface');
  const overconstrained = (error: unknown) => {
    const name = (error as { name?: unknown } | null)?.name;
    return name === 'OverconstrainedError' || name === 'ConstraintNotSatisfiedError';
  };
  try {
    return await media.getUserMedia(cameraConstraints(deviceId));
  } catch (error) {
    if (!overconstrained(error)) throw error;
  }
  try {
    return await media.getUserMedia({ video: true, audio: false });
  } catch (error) {
    // WebKitGTK answers a request for any camera this way when it has none.
    if (overconstrained(error)) throw new DOMException('No camera', 'NotFoundError');
    throw error;
  }
}

export async function videoInputs(): Promise<Array<{ id: string; label: string }>> {
  try {
    const devices = await navigator.mediaDevices.enumerateDevices();
    return devices.filter((d) => d.kind === 'videoinput').map((d) => ({ id: d.deviceId, label: d.label }));
  } catch {
    return [];
  }
}

export function stopTracks(stream: MediaStream | null): void {
  for (const track of stream?.getTracks() ?? []) track.stop();
}
