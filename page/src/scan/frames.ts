// Reading camera frames: a centred square crop, kept small on most frames.
import type { Inversion } from './decode';

export const CROP_SHARE = 0.8;
export const FRAME_SIDE = 480;

export interface FramePlan {
  sx: number;
  sy: number;
  /** Side of the square taken from the video. */
  crop: number;
  /** Side of the square that is decoded. */
  side: number;
  inversion: Inversion;
}

/** What frame n of a video of this size is read as. */
export function framePlan(videoWidth: number, videoHeight: number, n: number): FramePlan {
  const crop = Math.max(1, Math.floor(Math.min(videoWidth, videoHeight) * CROP_SHARE));
  // Every 30th frame is read at full size: a small code far away still gets found.
  const side = n % 30 === 29 ? crop : Math.min(crop, FRAME_SIDE);
  return {
    sx: Math.floor((videoWidth - crop) / 2),
    sy: Math.floor((videoHeight - crop) / 2),
    crop,
    side,
    // Inverted codes are rare; trying both on every frame would halve the rate.
    inversion: n % 8 === 7 ? 'attemptBoth' : 'dontInvert',
  };
}

export function frameReady(video: HTMLVideoElement): boolean {
  return video.readyState >= 2 && video.videoWidth > 0 && video.videoHeight > 0;
}

/** One canvas for the whole session, resized only when the side changes. */
export function frameGrabber() {
  let canvas: HTMLCanvasElement | null = null;
  let context: CanvasRenderingContext2D | null = null;
  return (video: HTMLVideoElement, plan: FramePlan): Uint8ClampedArray | null => {
    if (!canvas) {
      canvas = document.createElement('canvas');
      context = canvas.getContext('2d', { willReadFrequently: true });
    }
    if (!context) return null;
    if (canvas.width !== plan.side) {
      canvas.width = plan.side;
      canvas.height = plan.side;
    }
    context.drawImage(video, plan.sx, plan.sy, plan.crop, plan.crop, 0, 0, plan.side, plan.side);
    return context.getImageData(0, 0, plan.side, plan.side).data;
  };
}
