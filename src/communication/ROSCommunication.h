#pragma once

// The ROS endpoints offered to other plug-ins: topic listeners and publishers, service callers
// and servers, generic over message and service types and typed for host data.

#include "communication/ROSMsgDLLPreloader.h"
#include "communication/SimpleROSImageTrackingListeners.h"
#include "communication/SimpleROSInterfaces.h"
#include "communication/SimpleROSListener.h"
#include "communication/SimpleROSPublisher.h"
#include "communication/SimpleROSServiceCaller.h"
#include "communication/SimpleROSServiceServer.h"
#include "communication/SimpleROSTypedPublishers.h"
#include "communication/SimpleROSTypedServices.h"
#include "communication/SimpleROSValueListeners.h"
