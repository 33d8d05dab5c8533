// The node-map engine: GenICam descriptions loaded into a node map that reaches the device
// through an IPort.
//
// Usage:
//     genicam::NodeMapRef map;              // device name "Device"
//     map.LoadFromXml(xmlText);             // or Load(bytes) for plain or zipped text
//     map.Connect(&port);                   // port implements genicam::IPort
//     auto* width = map.Get<genicam::IInteger>("Width");
//     if (width && genicam::IsWritable(width)) width->SetValue(640);   // verify=true
//     auto h = width->RegisterCallback([](genicam::INode* n) { /* inside the map lock */ });
//     map.Poll(100);                        // from the poller, every 100 ms
//     width->DeregisterCallback(h);
//
// Every operation may raise a genicam::GenericException (see exceptions.h); catch it at the
// device and feature boundaries. All node operations of one map are serialised by its re-entrant
// lock (map.GetLock()); callbacks run inside it.
#pragma once

#include "genicam/exceptions.h"
#include "genicam/iboolean.h"
#include "genicam/icategory.h"
#include "genicam/icommand.h"
#include "genicam/ienumentry.h"
#include "genicam/ienumeration.h"
#include "genicam/ifloat.h"
#include "genicam/iinteger.h"
#include "genicam/inode.h"
#include "genicam/inodemap.h"
#include "genicam/iregister.h"
#include "genicam/iselector.h"
#include "genicam/istring.h"
#include "genicam/memoryport.h"
#include "genicam/nodemapref.h"
#include "genicam/port.h"
#include "genicam/types.h"
#include "genicam/unzip.h"
